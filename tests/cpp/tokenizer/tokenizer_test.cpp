/*
 * Checks the tokenizer end to end: encoded ids against the fixture files, decoding with its error
 * marker and warning, the choice between the sequential and parallel batch paths and their chunk
 * sizes, batch output as sequences and as one flat array, input given as code units, the debug
 * spans and events a batch logs, and the progress bar the parallel path draws on standard error.
 * The fixtures come from tricky_cases and corpus_sample_cases, and the corpus's 2000 texts are
 * what carry the larger batches onto the parallel path. LogCapture collects records for kLogTarget
 * while it lives. StderrRedirect swaps file descriptor 2 and the TERM and NO_COLOR variables until
 * its finish is called.
 */
#include "pre_processor/tokenizer/tokenizer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "pre_processor/common/logging.h"
#include "pre_processor/tokenizer/flat_token_batch.h"
#include "pre_processor/unicode/code_unit_text.h"
#include "pre_processor/unicode/utf8.h"
#include "../support/log_capture.h"
#include "tokenizer_fixtures.h"

namespace pre_processor::tokenizer {
namespace {

using testing::CapturedRecord;
using testing::EncodingCase;
using testing::LogCapture;

// Only the first 80 bytes go into failure messages; the cut may fall inside a UTF-8 character.
std::string printable(std::string_view text) { return log::debug_form(text.substr(0, 80)); }

// The views point into the cases' strings, so the cases must outlive them.
std::vector<std::string_view> views_of(const std::vector<EncodingCase>& cases) {
  std::vector<std::string_view> views;
  for (const auto& c : cases) views.push_back(c.text);
  return views;
}

TEST(Encode, MatchesTiktokenOnTrickyTexts) {
  for (const EncodingCase& c : testing::tricky_cases()) {
    SCOPED_TRACE(printable(c.text));
    EXPECT_EQ(encode(c.text), c.ids);
  }
}

TEST(Encode, MatchesTiktokenOnCorpusSample) {
  const auto cases = testing::corpus_sample_cases();
  // Pins the fixture size; the Tokenize tests below count on about 2000 texts to reach the
  // parallel path.
  ASSERT_EQ(cases.size(), 2000u);
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (encode(cases[i].text) == cases[i].ids) continue;
    // Every mismatch is counted, but only the first five are reported, with line numbers counted
    // from one as in the file.
    if (++mismatches <= 5) ADD_FAILURE() << "corpus line " << i + 1 << ": " << printable(cases[i].text);
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(Encode, SpecialTokenSpellingsAreOrdinaryText) {
  for (std::string_view text : {"<|endoftext|>", "a<|endofprompt|>b"}) {
    // 199998 is the first id the Decode cases treat as having no ordinary token. Ids below it show
    // that the special-token spellings were encoded as plain text.
    for (const TokenId id : encode(text)) EXPECT_LT(id, 199998u) << text;
  }
}

// Encoding and then decoding must give back each fixture text's exact bytes.
TEST(Decode, GivesBackEveryEncodedText) {
  auto cases = testing::tricky_cases();
  const auto corpus = testing::corpus_sample_cases();
  cases.insert(cases.end(), corpus.begin(), corpus.end());
  for (const EncodingCase& c : cases) {
    const TokenSequence ids = encode(c.text);
    EXPECT_EQ(decode_token_ids(ids), to_string(c.text)) << printable(c.text);
  }
}

TEST(Decode, MarksBytesThatAreNotUtf8AndIdsWithoutToken) {
  struct Case {
    std::vector<TokenId> ids;
    std::string_view expected;
  };
  // Decoding fails as a whole: bytes that are not UTF-8, or an id without a token, give the marker
  // listing every id rather than part of the text. 43120, 242 and 246 together spell the four
  // bytes of one character, so dropping the first or the last leaves broken UTF-8.
  const Case cases[] = {
      {{}, ""},
      {{24912, 2375}, "hello world"},
      {{43120, 242, 246}, "\xF0\x9D\x94\x98"},  // U+1D518 spread over three tokens
      {{43120, 242}, "[DECODE_ERROR: [43120, 242]]"},  // ends inside that character
      {{242, 246}, "[DECODE_ERROR: [242, 246]]"},      // starts inside it
      {{24912, 199998}, "[DECODE_ERROR: [24912, 199998]]"},  // past the last token
      {{199999}, "[DECODE_ERROR: [199999]]"},                // <|endoftext|>
      {{200018}, "[DECODE_ERROR: [200018]]"},                // <|endofprompt|>
      {{4294967295u, 0}, "[DECODE_ERROR: [4294967295, 0]]"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_token_ids(c.ids), to_string(c.expected));
}

TEST(Decode, LogsOneWarningPerMarkerText) {
  LogCapture capture;
  // Only the failing decode logs; the valid one after it adds nothing. Exactly one Warn event is
  // expected, its tokens field written as in the marker.
  const std::vector<TokenId> split_character = {43120, 242};
  decode_token_ids(split_character);
  const std::vector<TokenId> valid = {24912, 2375};
  decode_token_ids(valid);
  const auto records = capture.for_target(kLogTarget);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_EQ(records[0].kind, log::RecordKind::Event);
  EXPECT_EQ(records[0].text, "Failed to decode token IDs, using replacement character");
  EXPECT_EQ(records[0].field("tokens"), "[43120, 242]");
}

TEST(BatchPath, ChoiceAndChunksFollowBatchSize) {
  struct Case {
    std::size_t texts;
    std::size_t total_bytes;
    bool parallel;
    std::size_t chunk_size;  // when parallel
    std::size_t chunks;
  };
  // Below 8 texts the path is sequential whatever the bytes, and from 1000 texts it is parallel
  // whatever the bytes. In between, the batch goes parallel only from 1,000,000 bytes. Chunk sizes
  // match the larger of 1000 and texts / 100 rounded down: 100,099 gives 1000 and 101 chunks,
  // 100,100 gives 1001 and 100 chunks, and 1,000,000 gives 10,000.
  const Case cases[] = {
      {0, 0, false, 0, 0},
      {7, 50'000'000, false, 0, 0},
      {8, 1'000'000, true, 1000, 1},
      {8, 999'999, false, 0, 0},
      {999, 999'999, false, 0, 0},
      {999, 1'000'000, true, 1000, 1},
      {1000, 0, true, 1000, 1},
      {1500, 10, true, 1000, 2},
      {100'099, 0, true, 1000, 101},
      {100'100, 0, true, 1001, 100},
      {1'000'000, 0, true, 10'000, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.texts) + " texts, " + std::to_string(c.total_bytes) + " bytes");
    EXPECT_EQ(choose_parallel(c.texts, c.total_bytes), c.parallel);
    if (!c.parallel) continue;
    const std::size_t size = parallel_chunk_size(c.texts);
    EXPECT_EQ(size, c.chunk_size);
    // The chunk count is texts over size, rounded up: 1500 texts at 1000 each make 2 chunks.
    EXPECT_EQ((c.texts + size - 1) / size, c.chunks);
  }
  // The byte sum is read only between the two count thresholds.
  EXPECT_TRUE(path_settled_by_count(7));
  // The count alone settles the path only below 8 and from 1000 texts, so the byte sum is needed
  // only in between.
  EXPECT_FALSE(path_settled_by_count(8));
  EXPECT_FALSE(path_settled_by_count(999));
  EXPECT_TRUE(path_settled_by_count(1000));
}

TEST(Tokenize, BothPathsGiveTheSameSequencesInInputOrder) {
  const auto cases = testing::corpus_sample_cases();
  std::vector<std::string_view> texts = views_of(cases);
  // Empty texts keep their positions.
  texts.insert(texts.begin() + 3, "");
  texts.push_back("");
  const auto sequential = tokenize_texts(texts);
  const auto parallel = tokenize_texts_par(texts);
  const auto chosen = tokenize(texts);  // 2002 texts: the parallel path
  ASSERT_EQ(sequential.size(), texts.size());
  EXPECT_TRUE(sequential == parallel);
  EXPECT_TRUE(sequential == chosen);
  EXPECT_TRUE(sequential[3].empty());
  EXPECT_TRUE(sequential.back().empty());
  EXPECT_EQ(sequential[0], cases[0].ids);
  EXPECT_EQ(sequential[4], cases[3].ids);
}

TEST(Tokenize, OwnedStringsGiveTheSameAsViews) {
  const auto cases = testing::tricky_cases();
  Vec<String> owned;
  for (const auto& c : cases) owned.push_back(to_string(c.text));
  // The same tricky texts as owned Strings through the span overload must give the fixture's ids.
  // An empty batch gives an empty result on both overloads.
  const auto from_owned = tokenize(std::span<const String>(owned));
  ASSERT_EQ(from_owned.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(from_owned[i], cases[i].ids);
  EXPECT_TRUE(tokenize(std::span<const String>()).empty());
  EXPECT_TRUE(tokenize_texts_par({}).empty());
}

TEST(TokenizeFlat, GivesTheIdsOfTokenizeInOneArrayOnBothPaths) {
  Vec<String> corpus;
  for (const auto& c : testing::corpus_sample_cases()) corpus.push_back(to_string(c.text));
  // Index 1500 lies in the second parallel chunk of 1000, so an empty text inside a chunk must
  // still get its own zero-length range.
  corpus.insert(corpus.begin() + 1500, String());  // an empty text amid a parallel chunk
  const std::vector<Vec<String>> batches = {
      {}, {String()}, {String("hello")}, {String(), String("a few words"), String()},
      corpus,  // 2001 texts: the parallel path, chunks of 1000 texts
  };
  for (const Vec<String>& texts : batches) {
    const Vec<TokenSequence> expected = tokenize(std::span<const String>(texts));
    const FlatTokenBatch batch = tokenize_flat(texts);
    ASSERT_EQ(batch.num_texts(), texts.size());
    std::vector<TokenId> tokens(batch.num_tokens());
    // Offsets start at -1, so any entry that copy_to leaves unwritten shows up. Text i's ids lie
    // between offsets[i] and offsets[i + 1], and the first and last offsets must be 0 and the
    // token count.
    std::vector<std::int64_t> offsets(texts.size() + 1, -1);
    batch.copy_to(tokens, offsets);
    EXPECT_EQ(offsets.front(), 0);
    EXPECT_EQ(offsets.back(), static_cast<std::int64_t>(tokens.size()));
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const TokenSequence flat(tokens.begin() + offsets[i], tokens.begin() + offsets[i + 1]);
      ASSERT_EQ(flat, expected[i]) << "batch of " << texts.size() << ", text " << i;
      // tokens_of reads the same range in place; both it and the copied range are checked against
      // tokenize.
      const std::span<const TokenId> in_place = batch.tokens_of(i);
      ASSERT_EQ(TokenSequence(in_place.begin(), in_place.end()), expected[i]) << "batch of " << texts.size() << ", text " << i;
    }
  }
}

// A text in the narrowest code units that hold it, as Python keeps a str,
// and views of such texts.
struct UnitsOfText {
  // Only the vector for the text's widest code point is filled. The view points into its buffer,
  // so the view is valid only while that buffer lives.
  std::vector<std::uint8_t> latin1;
  std::vector<std::uint16_t> ucs2;
  std::vector<std::uint32_t> ucs4;
  unicode::CodeUnitText view;
};

UnitsOfText narrowest_units(std::string_view utf8) {
  UnitsOfText units;
  const unicode::Utf8Contents contents = unicode::utf8_contents(utf8);
  using Units = unicode::CodeUnitText::Units;
  // utf8_contents gives the widest range and the code point count. Latin-1 texts take one unit per
  // code point, the BMP two bytes and anything wider four, and each vector is sized to the count
  // before decoding into it.
  if (contents.range <= unicode::CodePointRange::Latin1) {
    units.latin1.resize(contents.code_points);
    EXPECT_TRUE(unicode::decode_utf8(utf8, std::span<std::uint8_t>(units.latin1)));
    units.view = {units.latin1.data(), units.latin1.size(), Units::Latin1};
  } else if (contents.range == unicode::CodePointRange::Bmp) {
    units.ucs2.resize(contents.code_points);
    EXPECT_TRUE(unicode::decode_utf8(utf8, std::span<std::uint16_t>(units.ucs2)));
    units.view = {units.ucs2.data(), units.ucs2.size(), Units::Ucs2};
  } else {
    units.ucs4.resize(contents.code_points);
    EXPECT_TRUE(unicode::decode_utf8(utf8, std::span<std::uint32_t>(units.ucs4)));
    units.view = {units.ucs4.data(), units.ucs4.size(), Units::Ucs4};
  }
  return units;
}

// Texts in code units, every third one as UTF-8 views: the ids of their UTF-8
// forms, on both paths, as sequences and flat; a text with a lone surrogate
// anywhere in a batch refuses the batch.
TEST(Tokenize, CodeUnitTextsGiveTheIdsOfTheirUtf8) {
  Vec<String> corpus;
  for (const auto& c : testing::tricky_cases()) corpus.push_back(to_string(c.text));
  for (const auto& c : testing::corpus_sample_cases()) corpus.push_back(to_string(c.text));
  std::vector<UnitsOfText> units;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    units.push_back(narrowest_units(corpus[i]));
    // Every third text becomes a view of its UTF-8 bytes, so each batch mixes UTF-8 views with
    // code unit views.
    if (i % 3 == 0) units.back().view = unicode::CodeUnitText::of_utf8(corpus[i]);
  }
  std::vector<unicode::CodeUnitText> views;
  for (const UnitsOfText& text : units) views.push_back(text.view);
  // Sizes 0 and 5 stay sequential; the full set, over 2000 texts, takes the parallel path.
  for (const std::size_t size : {std::size_t{0}, std::size_t{5}, views.size()}) {  // the last: the parallel path
    SCOPED_TRACE(size);
    const std::span<const String> texts(corpus.data(), size);
    const std::span<const unicode::CodeUnitText> batch(views.data(), size);
    const Vec<TokenSequence> expected = tokenize(texts);
    const Result<Vec<TokenSequence>> sequences = tokenize(batch);
    ASSERT_TRUE(sequences.ok());
    EXPECT_TRUE(*sequences == expected);
    const Result<FlatTokenBatch> flat = tokenize_flat(batch);
    ASSERT_TRUE(flat.ok());
    std::vector<TokenId> tokens(flat->num_tokens());
    std::vector<std::int64_t> offsets(size + 1);
    flat->copy_to(tokens, offsets);
    for (std::size_t i = 0; i < size; ++i)
      EXPECT_EQ(TokenSequence(tokens.begin() + offsets[i], tokens.begin() + offsets[i + 1]), expected[i]);
  }
  // 0xDC00 is a low surrogate with no high one before it, so this text has no UTF-8 form.
  const std::uint16_t lone_surrogate[] = {u'a', 0xDC00, u'b'};
  const unicode::CodeUnitText unencodable{lone_surrogate, 3, unicode::CodeUnitText::Units::Ucs2};
  for (const std::size_t size : {std::size_t{5}, views.size()}) {
    // The unencodable text at the first, middle and last place, in a small batch and in a parallel
    // one, must fail the whole batch with kNoUtf8FormMessage, both as sequences and flat.
    for (const std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
      std::vector<unicode::CodeUnitText> batch(views.begin(), views.begin() + static_cast<std::ptrdiff_t>(size));
      batch[at] = unencodable;
      const Result<Vec<TokenSequence>> sequences = tokenize(batch);
      ASSERT_FALSE(sequences.ok()) << size << " texts, at " << at;
      EXPECT_EQ(sequences.error().message, unicode::kNoUtf8FormMessage);
      EXPECT_FALSE(tokenize_flat(batch).ok()) << size << " texts, at " << at;
    }
  }
}

// Only records logged while capture lives, and only those for kLogTarget, are returned.
std::vector<CapturedRecord> tokenize_and_capture(const std::vector<std::string>& texts) {
  std::vector<std::string_view> views(texts.begin(), texts.end());
  LogCapture capture;
  const auto result = tokenize(views);
  EXPECT_EQ(result.size(), texts.size());
  return capture.for_target(kLogTarget);
}

// The same texts as Latin-1 code units, which the path counts by their UTF-8.
std::vector<CapturedRecord> tokenize_latin1_and_capture(const std::vector<std::string>& texts) {
  // Each text's code point count sizes its units. Decoding into one byte per unit succeeds only
  // for texts within Latin-1, as the é texts below are.
  std::vector<std::vector<std::uint8_t>> units;
  std::vector<unicode::CodeUnitText> views;
  for (const std::string& text : texts) {
    units.emplace_back(unicode::utf8_contents(text).code_points);
    EXPECT_TRUE(unicode::decode_utf8(text, std::span<std::uint8_t>(units.back())));
    views.push_back({units.back().data(), units.back().size(), unicode::CodeUnitText::Units::Latin1});
  }
  LogCapture capture;
  const Result<Vec<TokenSequence>> result = tokenize(views);
  EXPECT_TRUE(result.ok() && result->size() == texts.size());
  return capture.for_target(kLogTarget);
}

TEST(Tokenize, LogsItsSpansAndPathEvents) {

  struct Expected {
    log::RecordKind kind;
    std::string text;
    std::string num_texts;
    std::string use_parallel;  // for the tokenize span
  };
  // Every record must be at Debug level. use_parallel is compared only where a value is given,
  // which is the tokenize span.
  const auto check = [](const std::vector<CapturedRecord>& records, const std::vector<Expected>& expected) {
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(records[i].level, log::Level::Debug);
      EXPECT_EQ(records[i].kind, expected[i].kind);
      EXPECT_EQ(records[i].text, expected[i].text);
      EXPECT_EQ(records[i].field("num_texts"), expected[i].num_texts);
      if (!expected[i].use_parallel.empty())
        EXPECT_EQ(records[i].field("use_parallel"), expected[i].use_parallel);
    }
  };
  using log::RecordKind;
  // An empty batch still logs three records: the tokenize span with use_parallel false, the
  // tokenize_texts span and the sequential event.
  check(tokenize_and_capture({}), {{RecordKind::Span, "tokenize", "0", "false"},
                                   {RecordKind::Span, "tokenize_texts", "0", ""},
                                   {RecordKind::Event, "Using sequential tokenization", "0", ""}});
  // Eight texts of 62,500 two-byte characters: 1,000,000 bytes, half as many characters.
  const std::string two_byte_text = [] {
    std::string text;
    for (int i = 0; i < 62'500; ++i) text += "\xC3\xA9";
    return text;
  }();
  // Each text is 62,500 × 2 = 125,000 bytes, and 8 × 125,000 = 1,000,000, the least byte sum that
  // sends eight texts to the parallel path.
  check(tokenize_and_capture(std::vector<std::string>(8, two_byte_text)),
        {{RecordKind::Span, "tokenize", "8", "true"},
         {RecordKind::Span, "tokenize_texts_par", "8", ""},
         {RecordKind::Event, "Using parallel tokenization", "8", ""}});
  std::vector<std::string> one_byte_short(8, two_byte_text);
  // Two bytes dropped and "e" added make this text one byte shorter, 999,999 bytes in all, so the
  // batch turns sequential.
  one_byte_short[5] = two_byte_text.substr(2) + "e";
  check(tokenize_and_capture(one_byte_short),
        {{RecordKind::Span, "tokenize", "8", "false"},
         {RecordKind::Span, "tokenize_texts", "8", ""},
         {RecordKind::Event, "Using sequential tokenization", "8", ""}});
  // In code units the same texts take the same paths: half as many units as bytes.
  check(tokenize_latin1_and_capture(std::vector<std::string>(8, two_byte_text)),
        {{RecordKind::Span, "tokenize", "8", "true"},
         {RecordKind::Span, "tokenize_texts_par", "8", ""},
         {RecordKind::Event, "Using parallel tokenization", "8", ""}});
  // In Latin-1 units each é is one unit, so counting units would give 500,000 and sequential both
  // times. The paths matching the UTF-8 runs above show that the UTF-8 length is what counts.
  check(tokenize_latin1_and_capture(one_byte_short),
        {{RecordKind::Span, "tokenize", "8", "false"},
         {RecordKind::Span, "tokenize_texts", "8", ""},
         {RecordKind::Event, "Using sequential tokenization", "8", ""}});
}


// Standard error pointed at a pseudo-terminal, a pipe or a file while a
// parallel batch runs, with TERM and NO_COLOR as given; returns what reached it.
class StderrRedirect {
 public:
  // Terminal uses a pseudo-terminal pair, Pipe a pipe; either way reader_ is read from and writer_
  // becomes standard error.
  enum class Target { Terminal, Pipe };

  // fd 2 and the current TERM and NO_COLOR are saved before anything changes, so finish can
  // restore them. The swap affects the whole process, so finish must run before another redirect
  // starts.
  StderrRedirect(Target target, const char* term, const char* no_color)
      : saved_stderr_(::dup(2)), saved_term_(env("TERM")), saved_no_color_(env("NO_COLOR")) {
    if (target == Target::Terminal) {
      // The controlling side is read from, while the side opened by name becomes fd 2, so standard
      // error is a terminal. O_NOCTTY keeps it from becoming the process's controlling terminal.
      reader_ = ::posix_openpt(O_RDWR | O_NOCTTY);
      EXPECT_GE(reader_, 0);
      EXPECT_EQ(::grantpt(reader_), 0);
      EXPECT_EQ(::unlockpt(reader_), 0);
      writer_ = ::open(::ptsname(reader_), O_RDWR | O_NOCTTY);
    } else {
      int fds[2];
      EXPECT_EQ(::pipe(fds), 0);
      reader_ = fds[0];
      writer_ = fds[1];
    }
    EXPECT_GE(writer_, 0);
    ::dup2(writer_, 2);
    // A null value unsets the variable, which a case treats differently from any set value.
    set_env("TERM", term);
    set_env("NO_COLOR", no_color);
  }

  // Restores standard error and the environment, and returns what was written.
  std::string finish() {
    ::dup2(saved_stderr_, 2);
    ::close(saved_stderr_);
    ::close(writer_);
    // Restores each variable, unsetting those that were unset before.
    set_env("TERM", saved_term_ ? saved_term_->c_str() : nullptr);
    set_env("NO_COLOR", saved_no_color_ ? saved_no_color_->c_str() : nullptr);
    std::string out;
    char buffer[4096];
    ::fcntl(reader_, F_SETFL, O_NONBLOCK);
    // With the reader non-blocking, the loop drains what is buffered and stops when read returns
    // zero or less instead of waiting for more. Both writers are closed by then.
    for (ssize_t n; (n = ::read(reader_, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(reader_);
    return out;
  }

 private:
  // nullopt keeps "unset" apart from "set to an empty string".
  static std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void set_env(const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }

  // The descriptor of the original standard error; dup2 puts it back in finish.
  int saved_stderr_;
  std::optional<std::string> saved_term_, saved_no_color_;
  int reader_ = -1, writer_ = -1;
};

TEST(Tokenize, ParallelPathDrawsItsBarOnlyOnAPermittingTerminal) {
  // 1000 texts reach the parallel path by count alone; tokenize_texts_par is also called directly
  // below.
  const std::vector<std::string_view> texts(1000, "a few words of text");
  const auto expected = tokenize_texts(texts);
  using Target = StderrRedirect::Target;
  struct Case {
    Target target;
    const char* term;
    const char* no_color;
    bool drawn;
  };
  // Only a terminal with TERM set, TERM not "dumb" and NO_COLOR unset gets the bar; a pipe gets
  // none even with a colour TERM.
  const Case cases[] = {
      {Target::Terminal, "xterm-256color", nullptr, true},
      {Target::Terminal, "xterm-256color", "1", false},
      {Target::Terminal, "dumb", nullptr, false},
      {Target::Terminal, nullptr, nullptr, false},
      {Target::Pipe, "xterm-256color", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target == Target::Terminal ? "terminal" : "pipe") + ", TERM=" +
                 (c.term ? c.term : "<unset>") + ", NO_COLOR=" + (c.no_color ? c.no_color : "<unset>"));
    StderrRedirect redirect(c.target, c.term, c.no_color);
    const auto result = tokenize_texts_par(texts);
    const std::string drawn = redirect.finish();
    // The ids must not depend on whether the bar was drawn.
    EXPECT_TRUE(result == expected);
    if (!c.drawn) {
      EXPECT_EQ(drawn, "");
      continue;
    }
    // The in-progress label must appear in what reached the terminal.
    EXPECT_NE(drawn.find("Tokenizing texts in parallel ["), std::string::npos) << drawn;
    // The finished line stays, full, with its own message.
    EXPECT_NE(drawn.find("Parallel tokenization complete [\x1b[36m" + std::string(40, '#')), std::string::npos)
        << drawn;
    // The final counter shows all 1000 texts done.
    EXPECT_NE(drawn.find("] 1000/1000 ("), std::string::npos) << drawn;
  }
}

}  // namespace
}  // namespace pre_processor::tokenizer
