/**
 * @file
 * The simulated detector's own results, 101 and up: never one of the proxy's codes, so that a
 * client can tell whether the proxy or the service refused.
 */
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

/// What one of the results above means, for a client to print; null for any other value.
constexpr const char* ResultMeaning(int32_t result)
{
    switch (result) {
    case RESULT_UNKNOWN_ATTRIBUTE: return "unknown attribute";
    case RESULT_READ_ONLY: return "the attribute is read-only";
    case RESULT_WRONG_TYPE: return "the value is not of the attribute's type";
    case RESULT_OUT_OF_RANGE: return "the value is out of range";
    case RESULT_UNKNOWN_COMMAND: return "unknown command";
    case RESULT_BAD_PARAMETERS: return "the command's parameters do not fit it";
    case RESULT_ALREADY_STREAMING: return "an acquisition is already streaming";
    default: return nullptr;
    }
}

/// The codes the proxy itself returns, success apart.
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
