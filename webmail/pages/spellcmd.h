// The spell-check pages: from the compose page the user checks a message
// before sending it, over several requests. The check saves the compose
// form into two state files of the user directory and lists the words the
// dictionary does not know; the checked-message page shows the message with
// each of them as a link; a link offers suggestions; a word is replaced by
// a suggestion or by a typed word, added to the personal dictionary, or the
// personal dictionary is edited whole; the last step puts the saved fields
// and the corrected text back into the compose page and removes the state.
//
// State files (user directory):
//   "spell.msg"  the message as received, then "\n";
//   "spell.dat"  lines "to %s", "cc %s", "bcc %s", "reply %s", "subject %s",
//                "pgpto %s", four "attach %d %s" (slot, browser file name),
//                then "word %d %d %s" per misspelt word in message order
//                (index from 0, byte offset in the message, the word).
// Both are replaced whole through a new file and a rename, as is the
// personal word list "words.usr", and only by a request that holds the
// user's lock. Fields are saved without control characters and cut to
// SPELL_FIELD_MAX, so no field can make a line of its own; every index,
// offset and word read back is checked against the message before it is
// used, and a word that does not stand at its offset is dropped.
//
// The handlers run after the driver's session check; those that change a
// file are marked in the driver's table as needing a POST of this site's
// own form with the session token in its body.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The misspelt words a check lists and the state holds (indexes 0..998).
inline constexpr int SPELL_LISTED_MAX = 999;
// A "wordi" above this asks for word 0.
inline constexpr int SPELL_WORDI_MAX = 999;
inline constexpr std::size_t SPELL_FIELD_MAX = 511;        // a saved compose field
// A line of "spell.dat": the longest field line fits ("subject " + field).
inline constexpr std::size_t SPELL_STATE_LINE_MAX = 520;
inline constexpr std::size_t SPELL_VALUE_MAX = 490;        // a replacing word
inline constexpr std::size_t SPELL_GROW_MAX = 900;         // growth of one replacement
inline constexpr std::size_t SPELL_MSG_MAX = 1 << 20;      // "spell.msg"
inline constexpr std::size_t SPELL_STATE_MAX = 1 << 20;    // "spell.dat"
inline constexpr std::size_t SPELL_PAGE_MAX = 70000;       // page text before the message's tail
inline constexpr std::size_t SPELL_WORD_LINK_MAX = 511;    // the word shown in a link
inline constexpr std::size_t SPELL_ALT_LIST_MAX = 512;     // the suggestion list
inline constexpr std::size_t SPELL_EDIT_MAX = 7000;        // the personal dictionary shown for editing
inline constexpr std::size_t SPELL_EDIT_LINE_MAX = 510;     // a line of "words.usr" read for the edit page
inline constexpr std::size_t SPELL_PERSONAL_MAX = 1 << 20; // "words.usr"
inline constexpr std::size_t SPELL_CHECKED_MIN = 3;        // shorter words are not checked
inline constexpr std::size_t SPELL_CHECKED_MAX = 29;       // nor longer ones
inline constexpr int SPELL_WRAP_DEFAULT = 75;
inline constexpr std::size_t SPELL_WRAP_BREAKS_MAX = 990;  // line breaks one wrap adds

// The spell check as read back from its state files.
struct spellcmd_session {
    std::string s_to, s_cc, s_bcc, s_reply, s_subject, s_pgpto;
    std::array<std::string, 4> s_attach;
    std::string s_msg;                    // the message (without the "\n" the file adds)
    std::vector<std::string> s_words;     // by index; empty: no word
    std::vector<std::size_t> s_words_at;  // byte offset of each word in s_msg
    int nwords = 0;                       // indexes read: 0..nwords-1
};
extern spellcmd_session g_spellcmd_session;

// Back to the state at process start (tests).
void spellcmd_reset();

// The handlers of the driver's table.
int r_spell_check();
int f_spell_fix();
int r_spell_alt();
int r_spell_set();
int r_spell_add();
int r_spell_edit();
int r_spell_save();
int r_spell_done();

// Loads the site dictionary ("words.dat" of the template directory) and the
// user's "words.usr"; 1, or 0 with the page error "Could not init spell
// checker (...)".
int spellcmd_load();
// Fills g_spell_session from both state files; 1, or 0 with a page error.
int spellcmd_read();
// The session of the texts of "spell.dat" and "spell.msg": lines longer
// than SPELL_STATE_LINE_MAX are not read, an index of SPELL_LISTED_MAX or
// more ends the reading with a page error, and every word that does not
// stand, in order, at its offset of the message is dropped; so every word
// left lies within the message, after the word before it.
void spellcmd_parse(std::string_view dat, std::string msg, spellcmd_session& s);
// Shows the checked-message page from the state files; 1, or 0.
int r_spell_show();
// Replaces word `index` of the session by value (absent: nothing to do) in
// the message and the word list and saves both state files; 1, or 0 with a
// page error and nothing saved.
int spellcmd_change(int index, const std::string* value);
// Replaces, in text, old_word at byte offset by new_word; 1, or 0 with a
// page error when the new word is SPELL_GROW_MAX + 1 or more characters
// longer or the text does not hold old_word there.
int spellcmd_replace(std::string& text, std::size_t offset, std::string_view old_word, std::string_view new_word);
// The next word to check in text from pos on, into word; the position just
// after it, or nothing when no word is left. A word runs between blanks,
// CR, LF or tabs, after the leading / : " ' < > ( ) [ ] and digits, without
// the trailing ! / " ' < > ( ) [ ] digits . , : ; ?; only words of
// SPELL_CHECKED_MIN to SPELL_CHECKED_MAX characters count.
std::optional<std::size_t> spellcmd_next_word(std::string_view text, std::size_t pos, std::string& word);
// The escaped page text broken into lines at column (75 for 0; none for a
// negative column, or a text holding an ESC): a line is broken at its last
// blank or tab, else cut hard, never inside a tag or an entity; tags take
// no room and an entity one place. At most SPELL_WRAP_BREAKS_MAX breaks.
std::string spellcmd_wrap(std::string_view text, int column);
