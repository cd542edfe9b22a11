/*
 * Defines the two rule tables as ordered pattern and replacement pairs, with macros splicing the
 * alternations that twin rules share into their string literals, and compiles each table lazily
 * through a function-local static that holds a heap-allocated shared pointer. Patterns anchored
 * with ^ act only at the start of the text, so most start rules have a twin that matches after a
 * line break and writes the consumed "\n" back.
 */
#include "pre_processor/cleaner/cleaning_rules.h"

namespace pre_processor::cleaner {

// Alternations shared by twin rules.
#define PP_DATELINE_CITIES                                                                  \
  "(?:WASHINGTON|NEW YORK|LONDON|PARIS|BEIJING|MOSCOW|TOKYO|BERLIN|BRUSSELS|GENEVA|ROME|" \
  "MADRID|SEOUL|SYDNEY|MEXICO CITY|LOS ANGELES|SAN\\s*FRANCISCO|CHICAGO|BOSTON|MIAMI|"     \
  "ATLANTA|HOUSTON|DALLAS|PHILADELPHIA|PHOENIX|SAN DIEGO|SEATTLE|DETROIT|DENVER)"
// Every use follows the group with "\\.", so the alternatives leave out their final dot; inner
// dots are escaped twice because these are ordinary string literals.
#define PP_STATE_ABBREVIATIONS                                                                 \
  "(?:Ala|Ariz|Ark|Calif|Colo|Conn|Del|Fla|Ga|Ill|Ind|Kan|Ky|La|Md|Mass|Mich|Minn|Miss|Mo|" \
  "Mont|Neb|Nev|N\\.Y|N\\.C|N\\.D|Ohio|Okla|Ore|Pa|R\\.I|S\\.C|S\\.D|Tenn|Tex|Vt|Va|Wash|"   \
  "W\\.Va|Wis|Wyo)"
// One twin keeps the full stop before the heading line by writing ".\n"; the other drops a heading
// at the start of the text entirely.
#define PP_ENCYCLOPEDIA_SECTIONS                                                        \
  "(?:History|Biography|Early life|Background|Career|Personal life|Death|Legacy|"     \
  "Education|Awards|References|External links)"
// The second time-stamp rule puts "?" after this group, so there the zone is optional.
#define PP_TIME_ZONES "(?:EST|EDT|CST|CDT|MST|MDT|PST|PDT|GMT|UTC)"
// The trailing \\s* eats the blanks after the verb, so the text resumes at the next word.
#define PP_ABSTRACT_OPENING                                                     \
  "This (?:paper|study|article|abstract|research|work)\\s+(?:presents|discusses|" \
  "examines|explores|investigates|demonstrates|shows|describes)\\s*"

// Whole markers go before broken halves: "text[3]." first matches rule one with group 1 ".",
// giving "text.", so the later "[\d+" and "\d+]" rules see only fragments.
const std::array<RuleSource, kTrainingRuleCount> kTrainingRules{{
    // Citation markers, whole or broken.
    {R"(\[\d+\]([\.,;:\)\]])?)", "$1"},
    {R"(\s+\d+\]([\.,;])?)", "$1"},
    {R"(\[\d+\]\s*\n)", "\n"},
    {R"(\[\d+)", ""},
    {R"(\d+\])", ""},
    {R"(\[\d+\])", ""},
    // Wire-service credits.
    {R"(\([A-Z]+\)\s*\u{2014}\s*)", "\u2014 "},
    {R"(\s*\((?:AP|AFP|Reuters|UPI|Bloomberg)\)\s*)", ""},
    {R"(\b(?:AP|AFP|Reuters|UPI|Bloomberg)\s*[-\u{2014}]\s*)", ""},
    {R"(\s*\([A-Z]{2,}\)\s*)", " "},
    {R"(\b[A-Z]{2,}\s*[-\u{2014}]\s*)", ""},
    // Datelines.
    {"^" PP_DATELINE_CITIES R"((?:,\s*[A-Z][A-Za-z.]*\s*)?[,\u{2014}]\s*)", ""},
    {"\\n" PP_DATELINE_CITIES R"((?:,\s*[A-Za-z.]+\s*)?[,\u{2014}]\s*)", "\n"},
    {R"(\u{2014}\s+(The|A)\s+)", " $1 "},
    {",\\s*" PP_STATE_ABBREVIATIONS "\\.\\s+", ", "},
    {"^[A-Z][A-Z\\s]+(?:,\\s*" PP_STATE_ABBREVIATIONS "\\.\\s*)?[,\\u{2014}]\\s*", ""},
    {"\\n[A-Z][A-Z\\s]+(?:,\\s*" PP_STATE_ABBREVIATIONS "\\.\\s*)?[,\\u{2014}]\\s*", "\n"},
    // Section labels of abstracts and encyclopedia articles.
    {R"(\b(?:ABSTRACT|BACKGROUND|OBJECTIVE|METHODS?|RESULTS?|CONCLUSIONS?|DISCUSSION|INTRODUCTION)[\s:]*)",
     ""},
    {R"((?:^|\n)\s*(?:BACKGROUND|OBJECTIVE|METHODS|RESULTS|CONCLUSION|CONCLUSIONS|INTRODUCTION|DISCUSSION|ABSTRACT|SUMMARY):\s*)",
     "\n"},
    {"\\.\\s*" PP_ENCYCLOPEDIA_SECTIONS "\\s*\\n", ".\n"},
    {"^\\s*" PP_ENCYCLOPEDIA_SECTIONS "\\s*\\n", ""},
    {R"(\.\s*Description\s*\n)", ".\n"},
    {R"(^\s*Description\s*\n)", ""},
    // Time stamps.
    {"\\s+" PP_TIME_ZONES "([,\\.]?)\\s+", "$1 "},
    {"\\s+at\\s+\\d{1,2}:\\d{2}\\s*(?:AM|PM|am|pm)?\\s*" PP_TIME_ZONES "?\\s*[,\\.]?", " "},
    // Stock abstract openings and list numbering.
    {"^" PP_ABSTRACT_OPENING, ""},
    {"\\n" PP_ABSTRACT_OPENING, "\n"},
    {R"(^\d+\.\s+)", ""},
    {R"(\n\d+\.\s+)", "\n"},
}};

const std::array<RuleSource, kBasicRuleCount> kBasicRules{{
    // Zero-width characters and the no-break space.
    {R"([\u{200B}-\u{200D}\u{FEFF}])", ""},
    {R"(\u{00A0})", " "},
    // Typographic quotes whose UTF-8 bytes were decoded as Windows-1252.
    {R"(\u{00E2}\u{20AC}\u{2122})", "'"},
    {R"(\u{00E2}\u{20AC}\u{0153})", "\""},
    {R"(\u{00E2}\u{20AC}\u{009D})", "\""},
    {R"(\u{00E2}\u{20AC}")", "\u2014"},
    // HTML entities, remnants of them, and a few tags.
    {R"(&#39;)", "'"},
    {R"(&quot;)", "\""},
    {R"(&amp;)", "&"},
    {R"(&lt;)", "<"},
    {R"(&gt;)", ">"},
    {R"(&nbsp;)", " "},
    {R"(&#(\d+);)", ""},
    {R"(&?#39;?)", "'"},
    {R"(&?quot;)", "\""},
    {R"(<br\s*/?>)", " "},
    {R"(</?(p|div|span|strong|em|b|i|ul|ol|li|h[1-6])>)", ""},
    // Blanks and line breaks.
    {R"(  +)", " "},
    {R"(\n\n\n+)", "\n\n"},
    {R"( \n)", "\n"},
    {R"(\n )", "\n"},
}};

#undef PP_DATELINE_CITIES
#undef PP_STATE_ABBREVIATIONS
#undef PP_ENCYCLOPEDIA_SECTIONS
#undef PP_TIME_ZONES
#undef PP_ABSTRACT_OPENING

std::shared_ptr<const RuleTable> training_table() {
  // Never destroyed: workers may still clean while the process exits.
  static const auto* const table = new std::shared_ptr<const RuleTable>(compile_table(kTrainingRules));
  // Returning by value adds a reference, so a caller's table stays shared with every other caller.
  return *table;
}

std::shared_ptr<const RuleTable> basic_table() {
  // A rule that fails to compile aborts the process here, at the first call, not at start-up.
  static const auto* const table = new std::shared_ptr<const RuleTable>(compile_table(kBasicRules));
  return *table;
}

}  // namespace pre_processor::cleaner
