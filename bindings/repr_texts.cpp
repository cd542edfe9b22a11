/*
 * Builds the repr() and str() texts of the native params and vectorizer. The one-line forms are
 * string concatenations of pair_text, bool_text and the float_format functions. The multi-line
 * form comes from StructureWriter, which appends everything to one string: record writes a named
 * block of fields, collection writes lists and maps, and every nested writer receives the depth of
 * the line it starts on, so indentation follows nesting. take moves the finished text out, so one
 * writer serves one call.
 */
#include "bindings/repr_texts.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "pre_processor/common/float_format.h"

namespace bindings::repr_texts {
namespace {

using pre_processor::ColumnVocabulary;
using pre_processor::CountVectorizer;
using pre_processor::NgramRangeBounds;
using pre_processor::TfidfVectorizer;
using pre_processor::VectorizerParams;
namespace float_format = pre_processor::float_format;

constexpr std::size_t kIndentWidth = 4;

std::string bool_text(bool value) { return value ? "true" : "false"; }

std::string pair_text(NgramRangeBounds bounds) {
  // Gives "(2, 4)" for bounds 2 and 4.
  return "(" + std::to_string(bounds.first) + ", " + std::to_string(bounds.last) + ")";
}

// Writes the indented structure form; `depth` is the nesting of the line being
// written, each level four spaces.
class StructureWriter {
 public:
  // Moves the text out, leaving out_ unspecified; call once, after writing.
  std::string take() { return std::move(out_); }

  void native_vectorizer(const TfidfVectorizer& model) {
    record("NativeTfidfVectorizer", 0, {{"inner", [&](int depth) { tfidf_vectorizer(model, depth); }}});
  }

 private:
  // A field's name and the writer of its value, which takes the field's depth.
  using Field = std::pair<std::string_view, std::function<void(int)>>;

  // "Name {", then each field as "name: value," one level deeper, then "}".
  void record(std::string_view name, int depth, std::initializer_list<Field> fields) {
    // The name continues the current line, so a nested record starts right after its field's
    // "name: ".
    out_ += name;
    out_ += " {";
    for (const auto& [field_name, write_value] : fields) {
      field(depth + 1, field_name);
      // The value gets the field's depth, so a nested record closes its "}" at the field's
      // indentation.
      write_value(depth + 1);
      // Every field ends with a comma, the last included.
      out_ += ',';
    }
    // For record "A" at depth 0 with field x = 1 this gives "A {\n    x: 1,\n}".
    newline(depth);
    out_ += '}';
  }

  void tfidf_vectorizer(const TfidfVectorizer& model, int depth) {
    record("TfidfVectorizer", depth,
           {{"count_vectorizer", [&](int inner) { count_vectorizer(model.count_vectorizer, inner); }},
            {"idf",
             [&](int inner) { list(model.idf, inner, [](float value) { return float_format::debug(value); }); }}});
  }

  void count_vectorizer(const CountVectorizer& vectorizer, int depth) {
    record("CountVectorizer", depth,
           {{"params", [&](int inner) { params(vectorizer.params, inner); }},
            {"vocab", [&](int inner) { vocab(vectorizer.vocab, inner); }}});
  }

  void params(const VectorizerParams& params, int depth) {
    record("VectorizerParams", depth,
           {{"ngram_range",
             [&](int inner) {
               // In this form ngram_range is written as a bracketed list of sizes, not as the "(2,
               // 4)" pair of the params texts.
               list(params.ngram_range, inner, [](std::uint64_t size) { return std::to_string(size); });
             }},
            {"min_df", [&](int) { out_ += float_format::debug(params.min_df); }},
            {"max_df", [&](int) { out_ += float_format::debug(params.max_df); }},
            {"sublinear_tf", [&](int) { out_ += bool_text(params.sublinear_tf); }}});
  }

  void vocab(const ColumnVocabulary& vocab, int depth) {
    // Each entry spans three lines: "NgramKey(", the key's decimal value with a comma one level
    // deeper, then "): column," back at the entry's level.
    collection('{', vocab, depth, [&](const auto& entry, int entry_depth) {
      const auto& [key, column] = entry;
      newline(entry_depth);
      out_ += "NgramKey(";
      newline(entry_depth + 1);
      out_ += u128_decimal(key.value) + ',';
      newline(entry_depth);
      out_ += "): " + std::to_string(column) + ',';
    });
  }

  template <class Values, class ToText>
  void list(const Values& values, int depth, ToText to_text) {
    collection('[', values, depth, [&](const auto& value, int entry_depth) {
      newline(entry_depth);
      out_ += to_text(value) + ',';
    });
  }

  // Lists and maps alike: the opening bracket, each entry written one level
  // deeper, then the closing bracket on its own line; both brackets together
  // when there are no entries.
  template <class Entries, class WriteEntry>
  void collection(char open, const Entries& entries, int depth, WriteEntry write_entry) {
    // Any opener other than '[' is closed with '}'.
    const char close = open == '[' ? ']' : '}';
    out_ += open;
    if (entries.empty()) {
      out_ += close;
      return;
    }
    for (const auto& entry : entries) write_entry(entry, depth + 1);
    newline(depth);
    out_ += close;
  }

  void newline(int depth) {
    out_ += '\n';
    // Four spaces per level: depth 2 indents eight.
    out_.append(kIndentWidth * static_cast<std::size_t>(depth), ' ');
  }
  void field(int depth, std::string_view name) {
    newline(depth);
    out_ += name;
    out_ += ": ";
  }

  std::string out_;
};

}  // namespace

std::string u128_decimal(unsigned __int128 value) {
  std::string digits;
  // A do-while, so zero still yields "0".
  do {
    digits += static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  // Digits are gathered least significant first: 120 builds "021", reversed to "120".
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string native_params_repr(NgramRangeBounds ngram_range, float min_df, float max_df, bool sublinear_tf) {
  return "NativeVectorizerParams(ngram_range=" + pair_text(ngram_range) + ", min_df=" + float_format::plain(min_df) +
         ", max_df=" + float_format::plain(max_df) + ", sublinear_tf=" + bool_text(sublinear_tf) + ")";
}

std::string native_params_str(NgramRangeBounds ngram_range, float min_df, float max_df, bool sublinear_tf) {
  return "NativeVectorizerParams { ngram_range: " + pair_text(ngram_range) + ", min_df: " +
         float_format::debug(min_df) + ", max_df: " + float_format::debug(max_df) +
         ", sublinear_tf: " + bool_text(sublinear_tf) + " }";
}

std::string native_vectorizer_repr(std::uint64_t num_features) {
  return "NativeTfidfVectorizer(vocabulary_size=" + std::to_string(num_features) + ")";
}

std::string native_vectorizer_str(const TfidfVectorizer& model) {
  // A fresh writer per call, since take empties it.
  StructureWriter writer;
  writer.native_vectorizer(model);
  return writer.take();
}

}  // namespace bindings::repr_texts
