// Feeds any text through the Varrow data file reader and writer: an
// unchanged record is written back byte for byte, and a record whose
// friend list changed is written back with every other line where it was
// and reads back with the new list and every other field unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vuser.h"

namespace {

bool same_except_friends(const vuser_rec& a, const vuser_rec& b)
{
    return a.smtp_address == b.smtp_address && a.last_check == b.last_check && a.check_mins == b.check_mins &&
           a.last_report == b.last_report && a.report_days == b.report_days && a.hold_days == b.hold_days &&
           a.intros_sent == b.intros_sent && a.report_id == b.report_id && a.offer_id == b.offer_id &&
           a.offer == b.offer && a.mpoh == b.mpoh && a.report == b.report && a.nir == b.nir && a.nirm == b.nirm &&
           a.ifoa == b.ifoa && a.hostiles_removed == b.hostiles_removed && a.current_held == b.current_held &&
           a.gen_friend == b.gen_friend && a.hostile == b.hostile && a.gen_hostile == b.gen_hostile &&
           a.intro_header == b.intro_header;
}

// Whether the lines of `kept` appear in `text` in their order.
bool in_order(const std::vector<std::string>& kept, std::string_view text)
{
    std::size_t at = 0;
    for (const std::string& l : kept) {
        std::string_view body = l;
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
        const std::size_t p = text.find(body, at);
        if (p == std::string_view::npos) return false;
        at = p + body.size();
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vuser_rec r;
    vuser_parse(r, text);
    if (!r.from_file) return 0;
    if (vuser_text(r, "w") != text) abort();

    const vuser_rec before = r;
    r.friends = {"new@example.org", "second@example.org"};
    const std::string out = vuser_text(r, "w");
    vuser_rec back;
    vuser_parse(back, out);
    if (back.friends != r.friends || !same_except_friends(back, before)) abort();
    std::vector<std::string> others;
    for (const std::string& l : before.lines)
        if (l.rfind("friend ", 0) != 0) others.push_back(l);
    if (!in_order(others, out)) abort();
    return 0;
}
