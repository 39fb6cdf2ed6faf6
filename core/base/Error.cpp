#include "base/Error.h"

namespace halvern {

const char* errorCodeName(ErrorCode code)
{
    switch (code) {
    case ErrorCode::Permission:
        return "permission";
    case ErrorCode::InvalidArgument:
        return "invalid_argument";
    case ErrorCode::Failed:
        return "failed";
    }
    return "failed";
}

} // namespace halvern
