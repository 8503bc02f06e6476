// A service that keeps writing over the image header's address words (pImage1, pImage2) while
// the client's callback runs: after each image event it posts, it stores a changing mix of
// wild addresses there until the proxy hands the block back (or a bound passes). A client that
// reads pixels through those words instead of through its event data is caught by it.
//   rewrite_image_addresses = 1
#ifndef DAVREL_ADDRESS_REWRITES_H
#define DAVREL_ADDRESS_REWRITES_H

#include "endpoint/service_endpoint.h"
#include "faults/scenario.h"
#include "util/log.h"

#include <cstdint>

class AddressRewrites
{
public:
    AddressRewrites(const Scenario& scenario, CLog& log);
    bool Active() const { return m_active; }
    // Called each turn of the service's loop, after the detector may have posted an event.
    void Tick(ServiceEndpoint& endpoint);

private:
    bool m_active;
    uint32_t m_state = 0x9E3779B9u;
    uint32_t m_rewrites = 0;
};

#endif
