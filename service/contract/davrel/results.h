// The simulated detector's own results, 101 and up: never one of the proxy's codes, so that a
// client can tell whether the proxy or the service refused.
#ifndef DAVREL_RESULTS_H
#define DAVREL_RESULTS_H

#include "detproxy/detproxy.h"

#include <cstdint>

namespace model {

enum : int32_t
{
    RESULT_UNKNOWN_ATTRIBUTE = 101,
    RESULT_READ_ONLY = 102,
    RESULT_WRONG_TYPE = 103,
    RESULT_OUT_OF_RANGE = 104,
    RESULT_UNKNOWN_COMMAND = 105,
    RESULT_BAD_PARAMETERS = 106,
    RESULT_ALREADY_STREAMING = 107,
};

// The codes the proxy itself returns, success apart.
constexpr bool IsProxyResult(int32_t result)
{
    switch (result) {
    case ERR_NO_REPLY:
    case ERR_ALREADY_EXISTS:
    case ERR_BUSY:
    case ERR_NOT_CONNECTED:
    case ERR_UNAVAILABLE:
    case ERR_START_TIMEOUT:
    case ERR_SHARED_MEMORY:
    case ERR_INVALID_PARAM:
    case ERR_PARAMS_TOO_LARGE:
        return true;
    default:
        return false;
    }
}
static_assert(!IsProxyResult(RESULT_UNKNOWN_ATTRIBUTE) && !IsProxyResult(RESULT_READ_ONLY) &&
              !IsProxyResult(RESULT_WRONG_TYPE) && !IsProxyResult(RESULT_OUT_OF_RANGE) &&
              !IsProxyResult(RESULT_UNKNOWN_COMMAND) && !IsProxyResult(RESULT_BAD_PARAMETERS) &&
              !IsProxyResult(RESULT_ALREADY_STREAMING));

}  // namespace model

#endif
