/*
 * Walks a reply body once, byte by byte, tracking open brackets and string state, and stops at the
 * first bracket that goes too deep.
 */
#include "cloud/ReplyLimits.h"

#include "cloud/BackendError.h"

namespace quorvel {

void checkReplyNesting(std::string_view body) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : body) {
        if (inString) {
            // The character after a backslash is skipped: in "a\"[" the escaped quote does not end
            // the string, so the bracket stays uncounted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                // The 64th open level passes, the 65th throws.
                if (++depth > kMaxReplyNesting) {
                    throw OversizedReplyError("reply nested deeper than " +
                                              std::to_string(kMaxReplyNesting) + " levels");
                }
                break;
            case ']':
            case '}':
                --depth;
                break;
            default:
                break;
        }
    }
}

}  // namespace quorvel
