// Forwarding over SMTP (see forward.h).
#include "forward.h"

#include "output.h"

#include <string>

// The relay dialogue is not part of this build yet: nothing is sent, and
// every caller sees a failed forward (rules stop, nothing is deleted).
int forward_msg(std::string_view to, std::string_view, std::string_view, std::string_view, std::string_view,
                std::string_view, std::optional<std::string_view>)
{
    imsg("forward_msg to %s: no forwarding in this build", std::string(to).c_str());
    return 0;
}
