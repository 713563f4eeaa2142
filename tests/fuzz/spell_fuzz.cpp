// Feeds tampered spell-check state through its reader and the pieces of
// the checked-message page: whatever "spell.dat" and "spell.msg" hold, every
// word read back lies within the message at its offset, after the word
// before it (what the page and a replacement rely on); the word scanner
// moves on and stays within its text; the wrapper only adds line ends, at
// most its bound; scores read neither word past its end (the sanitizers
// check).
//
// Input: the state file's text, a 0xff byte, the message's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lang.h"
#include "output.h"
#include "reqstate.h"
#include "spell.h"
#include "spellcmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        lang_english();
        g_out.pre_ini = false;
        return true;
    }();
    (void)once;
    output_reset();
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = in.find('\xff');
    const std::string_view dat = in.substr(0, cut);
    const std::string msg(cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1));

    spellcmd_session s;
    spellcmd_parse(dat, msg, s);
    std::size_t cursor = 0;
    for (int i = 0; i < s.nwords; i++) {
        const std::string& w = s.s_words[static_cast<std::size_t>(i)];
        if (w.empty()) continue;
        const std::size_t at = s.s_words_at[static_cast<std::size_t>(i)];
        if (at < cursor || at > s.s_msg.size() || s.s_msg.size() - at < w.size()) abort();
        if (s.s_msg.compare(at, w.size(), w) != 0) abort();
        cursor = at + w.size();
    }
    if (s.nwords > SPELL_LISTED_MAX) abort();

    std::string word;
    std::size_t pos = 0;
    while (std::optional<std::size_t> after = spellcmd_next_word(msg, pos, word)) {
        if (*after <= pos || *after > msg.size() || word.size() < SPELL_CHECKED_MIN || word.size() > SPELL_CHECKED_MAX)
            abort();
        if (msg.compare(*after - word.size(), word.size(), word) != 0) abort();
        pos = *after;
    }

    const std::string wrapped = spellcmd_wrap(msg, static_cast<int>(size % 90) - 5);
    if (wrapped.size() < msg.size() || wrapped.size() > msg.size() + SPELL_WRAP_BREAKS_MAX) abort();
    for (std::size_t i = 0, j = 0; i < msg.size(); i++, j++) {
        while (j < wrapped.size() && wrapped[j] != msg[i] && wrapped[j] == '\n') j++;
        if (j >= wrapped.size() || wrapped[j] != msg[i]) abort();
    }

    (void)spell_score(std::string_view(msg).substr(0, SPELL_LOOKUP_MAX), dat.substr(0, SPELL_WORD_MAX));
    (void)spell_score(dat.substr(0, 3), msg);
    return 0;
}
