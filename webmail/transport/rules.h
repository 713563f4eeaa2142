// Filter rules: the tables of header and action choices that the rule
// editor offers and the rules store, the rule engine that runs the user's
// rules on each message of the inbox when its body arrives (move, copy,
// forward, delete), and the rule log of the request.
//
// A rule names a header (or the body), a text to look for and an action.
// Header names are compared exactly with the table's untranslated texts.
// Action names are stored in the language of the editor that saved them:
// a rule's action is recognised by the translated name of the running
// process or by the English name, so a change of the translation file
// leaves the stored rules working.
//
// Actions never lose a message: a move or copy into the inbox itself does
// nothing, a delete whose trash copy fails keeps the message, and a failed
// forward stops the rules that follow it (a later Delete does not run).
//
// The rule log holds plain text (subjects and senders of messages as they
// stand); it is escaped where it is published as the page variable.
// Process-wide state in g_rules; the tables are filled once per process,
// the log lives for one request (rules_reset).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

constexpr int RHDR_COUNT = 7;
constexpr int RACT_COUNT = 5;
constexpr std::size_t RULE_LOG_MAX = 9999;   // the rule log of one request
constexpr std::size_t RULE_TEXT_MAX = 511;   // rule text and field value compared
constexpr std::size_t RULE_LINE_MAX = 511;   // one line of the rule log
constexpr std::size_t RULE_BODY_LINE = 510;  // the body search reads lines of this many characters
constexpr int RULE_BODY = 25;                // the field number that stands for the body

// Action numbers, in the order of the action table.
enum rule_act : int { RACT_NONE, RACT_MOVE, RACT_COPY, RACT_FORWARD, RACT_DELETE };

// The English texts of the two tables.
inline constexpr std::array<std::string_view, RHDR_COUNT> RHDR_NAMES = {
    "(No Rule)", "From", "Subject", "To", "Body", "Sender", "CC"};
inline constexpr std::array<std::string_view, RACT_COUNT> RACT_NAMES = {
    "(No action)", "Move", "Copy", "Forward", "Delete"};

struct rules_state {
    std::array<std::string, RHDR_COUNT> rhdr;  // header choices, untranslated
    std::array<std::string, RACT_COUNT> ract;  // action choices, translated
    int nrhdr = 0, nract = 0;
    std::string rule_str;                      // the rule log of this request
};
extern rules_state g_rules;

// Empties the log; the tables stay (they are filled once per process).
void rules_reset();

// The five rule action names, translated.
void rules_ract_init(std::string_view t0, std::string_view t1, std::string_view t2,
               std::string_view t3, std::string_view t4);
// The seven rule header names.
void rules_rhdr_init(std::string_view t0, std::string_view t1, std::string_view t2,
               std::string_view t3, std::string_view t4, std::string_view t5,
               std::string_view t6);
// Appends a line to the rule log (logged too when `log` holds "rules").
void rule_err(std::string_view text);
// Publishes the rule log, less its last line end, as the template
// variable rule_log (HTML-escaped); nothing when it is empty.
void rule_set();

// The record field a rule's header text tests: an h_field number,
// RULE_BODY, or -1 for an inactive or unknown header.
int rule_field(std::string_view header);
// The action of a rule's action text (translated or English); RACT_NONE
// for any other text.
int rule_action(std::string_view action);

// Runs the rules on inbox record pos of the loaded index, whose message
// file was just written. 1, or 0 when a move, copy, delete or forward
// failed and stopped the rules. A rule may move or delete the message: the
// caller finds the record again by its id afterwards.
int rules_run(int pos);
// 1 when text occurs in one line of the file, the file read in lines of at
// most RULE_BODY_LINE characters (a text across two such lines is not
// found); without case_sensitive both sides are lower-cased.
int rules_body_find(const std::string& path, std::string_view text, int case_sensitive);
// The search of rules_body_find in a text already read: text occurs inside one
// line piece (a line ends after its LF; a longer line is cut every
// RULE_BODY_LINE characters).
bool rules_body_text_find(std::string_view all, std::string_view text);
