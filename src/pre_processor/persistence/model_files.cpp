/*
 * Maps model file paths to a storage format by their extension and converts a TfidfVectorizer to
 * and from archive bytes or JSON text; the brevix format is read only. save_vectorizer and
 * load_vectorizer choose the format first, so an unsupported extension fails before any file is
 * touched. The vectorizer_to_ and vectorizer_from_ helpers wrap the format readers and writers and
 * put a fixed prefix on their error messages. Read and write failures also carry the path.
 */
#include "pre_processor/persistence/model_files.h"

#include <string>

#include "pre_processor/persistence/archive_reader.h"
#include "pre_processor/persistence/archive_writer.h"
#include "pre_processor/persistence/brevix_reader.h"
#include "pre_processor/persistence/file_io.h"
#include "pre_processor/persistence/json_writer.h"
#include "pre_processor/persistence/json_reader.h"
#include "pre_processor/unicode/utf8.h"

namespace pre_processor::persistence {
namespace {

constexpr char kSeparator = '/';

Error prefixed(std::string_view prefix, const Error& error) {
  return {ErrorKind::Persistence, std::string(prefix) + error.message};
}

Error io_failure(std::string_view prefix, std::string_view path, std::string_view text) {
  return {ErrorKind::Persistence, std::string(prefix) + std::string(path) + ": " + std::string(text)};
}

// The last component of a path if it is a plain name.
std::optional<std::string_view> file_name(std::string_view path) {
  // Splits on '/' and keeps the last component. "models/m.json" gives "m.json", and
  // "models//m.json/" also gives "m.json" because empty components are skipped. "models/.." gives
  // no name, and "models/." gives "models" because "." never replaces the name.
  std::optional<std::string_view> last;  // the last component kept, if plain
  bool any_component = false;
  std::size_t start = 0;
  // The comparison uses <= so that the text after the last separator is read; an empty path yields
  // one empty component and no name.
  while (start <= path.size()) {
    std::size_t end = path.find(kSeparator, start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    // "." is kept only as the first component of a relative path.
    if (component == ".") {
      if (!any_component && path.front() != kSeparator) last.reset();
      any_component = true;
      continue;
    }
    any_component = true;
    last = component == ".." ? std::nullopt : std::optional<std::string_view>(component);
  }
  return last;
}

}  // namespace

std::optional<std::string_view> path_extension(std::string_view path) {
  const std::optional<std::string_view> name = file_name(path);
  if (!name) return std::nullopt;
  // rfind takes the last dot, so "m.tar.json" gives "json". A dot at the start, as in ".json",
  // means there is no extension, and "m." gives an empty extension.
  const std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

Result<ModelFormat> format_for_save(std::string_view path) {
  const auto extension = path_extension(path);
  // An absent extension compares unequal to every constant, so a path without one falls through to
  // the error.
  if (extension == kArchiveExtension) return ModelFormat::Archive;
  if (extension == kJsonExtension) return ModelFormat::Json;
  return Error{ErrorKind::UnsupportedExtension, std::string(kSaveExtensionMessage)};
}

Result<ModelFormat> format_for_load(std::string_view path) {
  const auto extension = path_extension(path);
  if (extension == kArchiveExtension) return ModelFormat::Archive;
  if (extension == kJsonExtension) return ModelFormat::Json;
  // Brevix is accepted only for loading; format_for_save rejects it.
  if (extension == kBrevixExtension) return ModelFormat::Brevix;
  return Error{ErrorKind::UnsupportedExtension, std::string(kLoadExtensionMessage)};
}

Result<Vec<std::uint8_t>> vectorizer_to_bytes(const TfidfVectorizer& model) {
  auto archive = write_archive(model);
  if (!archive) return prefixed(kSerializeArchivePrefix, archive.error());
  return std::move(archive).value();
}

String vectorizer_to_json(const TfidfVectorizer& model) { return write_json_document(model); }

Result<TfidfVectorizer> vectorizer_from_bytes(std::span<const std::uint8_t> bytes) {
  auto model = read_archive(bytes);
  if (!model) return prefixed(kDeserializeArchivePrefix, model.error());
  return model;
}

Result<TfidfVectorizer> vectorizer_from_json(std::string_view text) {
  auto model = read_json_document(text);
  if (!model) return prefixed(kDeserializeJsonPrefix, model.error());
  return model;
}

Result<TfidfVectorizer> vectorizer_from_brevix(std::span<const std::uint8_t> bytes) {
  auto model = read_brevix(bytes);
  if (!model) return prefixed(kDeserializeBrevixPrefix, model.error());
  return model;
}

Status save_vectorizer(const TfidfVectorizer& model, std::string_view path) {
  const auto format = format_for_save(path);
  if (!format) return format.error();

  // The whole stored form is built before the file is touched.
  Vec<std::uint8_t> archive;
  String document;
  // Both buffers live to the end of the function, so the view `bytes` into one of them stays valid
  // through write_whole_file.
  std::span<const std::uint8_t> bytes;
  if (*format == ModelFormat::Archive) {
    auto written_archive = vectorizer_to_bytes(model);
    if (!written_archive) return written_archive.error();
    archive = std::move(written_archive).value();
    bytes = archive;
  } else {
    document = vectorizer_to_json(model);
    // Views the document's characters as bytes without copying them.
    bytes = std::span(reinterpret_cast<const std::uint8_t*>(document.data()), document.size());
  }

  const Status written = write_whole_file(path, bytes);
  if (!written) return io_failure(kWriteFilePrefix, path, written.error().message);
  return ok_status();
}

Result<TfidfVectorizer> load_vectorizer(std::string_view path) {
  const auto format = format_for_load(path);
  if (!format) return format.error();

  auto bytes = read_whole_file(path);
  if (!bytes) return io_failure(kReadFilePrefix, path, bytes.error().message);
  // A view into *bytes, which lives until the function returns.
  const std::span<const std::uint8_t> content(*bytes);
  switch (*format) {
    case ModelFormat::Archive:
      return vectorizer_from_bytes(content);
    case ModelFormat::Brevix:
      return vectorizer_from_brevix(content);
    case ModelFormat::Json:
      break;
  }
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  // Only JSON text is checked as UTF-8 before parsing; archive and brevix bytes go to their
  // readers as they are.
  if (!unicode::is_valid_utf8(text)) return io_failure(kReadFilePrefix, path, kInvalidUtf8Text);
  return vectorizer_from_json(text);
}

}  // namespace pre_processor::persistence
