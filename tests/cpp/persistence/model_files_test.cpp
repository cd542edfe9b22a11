/*
 * Tests the layer that stores models in files. It covers choosing a format from the path's
 * extension, save_vectorizer and load_vectorizer, the in-memory byte and JSON conversions, and the
 * exact messages for file-system and decoding failures. ReplaceFileTest checks write_whole_file
 * for new and replaced files' modes, symbolic links, devices and a failure part way, using a
 * directory listing to show that no temporary file is left. Each fixture test works in its own
 * fresh temporary directory, removed afterwards, and one test checks that read_whole_file returns
 * every byte of regular files and pipes.
 */
#include "pre_processor/persistence/model_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <vector>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "model_fixtures.h"
#include "pre_processor/persistence/archive_format.h"
#include "pre_processor/persistence/file_io.h"

namespace pre_processor::persistence {
namespace {

using testing::key_of;
using testing::make_model;
using testing::random_model;

// The extension is the text after the last dot of the last real component, once trailing slashes
// and "." components are dropped. A leading dot alone does not count: ".json" has none, but
// "..json" gives "json" and "a." gives an empty string, not nullopt.
TEST(PathExtension, SplitsTheLastComponentLikePosixPaths) {
  const struct {
    const char* path;
    std::optional<std::string_view> extension;
  } cases[] = {
      {"model.qarch", "qarch"},
      {"dir/model.json", "json"},
      {"a.tar.json", "json"},
      {"models/a.json/", "json"},
      {"models//a.json//", "json"},
      {"models/a.json/.", "json"},
      {"./a.bin", "bin"},
      {"..json", "json"},
      {"a.", ""},
      {"model.JSON", "JSON"},
      {".json", std::nullopt},
      {"model", std::nullopt},
      {"dir.d/model", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"a.json/..", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
}

// Save accepts only qarch and json, load also accepts bin for Brevix, and matching is
// case-sensitive, so "m.JSON" and "m.QARCH" are refused.
TEST(PathExtension, ChoosesTheFormatExactly) {
  EXPECT_EQ(*format_for_save("m.qarch"), ModelFormat::Archive);
  EXPECT_EQ(*format_for_save("m.json"), ModelFormat::Json);
  EXPECT_EQ(*format_for_load("m.bin"), ModelFormat::Brevix);
  for (const char* path : {"m.bin", "m.JSON", "m", ".json", "m.", "m.txt"}) {
    const auto format = format_for_save(path);
    ASSERT_FALSE(format.ok()) << path;
    EXPECT_EQ(format.error().kind, ErrorKind::UnsupportedExtension);
    EXPECT_EQ(format.error().message, "File extension must be .qarch or .json");
  }
  for (const char* path : {"m.QARCH", "m", "m.txt", "m."}) {
    const auto format = format_for_load(path);
    ASSERT_FALSE(format.ok()) << path;
    EXPECT_EQ(format.error().kind, ErrorKind::UnsupportedExtension);
    EXPECT_EQ(format.error().message, "File extension must be .qarch, .bin, or .json");
  }
}

class ModelFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "pp_model_files_XXXXXX";
    // mkdtemp replaces the XXXXXX in place and creates a uniquely named directory, so tests never
    // share files.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // The trailing slash lets path() append bare file names.
    dir_ = pattern + "/";
  }
  // Removes the whole tree, including links, fifos and subdirectories the tests made.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string path(const std::string& name) const { return dir_ + name; }
  bool exists(const std::string& name) const {
    struct stat status {};
    return ::stat(path(name).c_str(), &status) == 0;
  }
  void write_raw(const std::string& name, const std::string& content) const {
    // Writes the bytes unchanged, used to plant files that the loaders must reject.
    std::ofstream(path(name), std::ios::binary) << content;
  }

  std::string dir_;
};

TEST_F(ModelFilesTest, SavesAndLoadsBothFormats) {
  const TfidfVectorizer model = random_model(500, 2);
  // "nested.name.json" shows that only the last dot decides the format.
  for (const char* name : {"m.qarch", "m.json", "nested.name.json"}) {
    ASSERT_TRUE(save_vectorizer(model, path(name)).ok()) << name;
    const auto loaded = load_vectorizer(path(name));
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    EXPECT_EQ(*loaded, model) << name;
  }
  // A second save truncates the first.
  const TfidfVectorizer small = make_model({.vocabulary = {}, .idf = {}});
  // The smaller model written over the larger file must read back equal, so no bytes of the old
  // content may remain.
  ASSERT_TRUE(save_vectorizer(small, path("m.json")).ok());
  EXPECT_EQ(*load_vectorizer(path("m.json")), small);
}

TEST_F(ModelFilesTest, BytesAndTextConversionsRoundTrip) {
  const TfidfVectorizer model = random_model(50, 4);
  const auto bytes = vectorizer_to_bytes(model);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*vectorizer_from_bytes(*bytes), model);
  EXPECT_EQ(*vectorizer_from_json(vectorizer_to_json(model)), model);
}

TEST_F(ModelFilesTest, UnsupportedExtensionTouchesNoFile) {
  const TfidfVectorizer model = make_model({.vocabulary = {}, .idf = {}});
  for (const char* name : {"m.JSON", "m.bin", "m", ".json"}) {
    const Status saved = save_vectorizer(model, path(name));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().kind, ErrorKind::UnsupportedExtension);
    EXPECT_EQ(saved.error().message, "File extension must be .qarch or .json");
    // The extension is checked before any file is opened, so a refused save leaves nothing behind.
    EXPECT_FALSE(exists(name)) << name;
  }
  const auto loaded = load_vectorizer(path("missing.txt"));
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().kind, ErrorKind::UnsupportedExtension);
  EXPECT_EQ(loaded.error().message, "File extension must be .qarch, .bin, or .json");
}

// Messages take the form "Failed to read vectorizer from <path>: <system text> (os error N)", or
// "write ... to" for saves. A path with an embedded NUL is refused with its own text instead of an
// OS error.
TEST_F(ModelFilesTest, ReportsFileSystemFailuresWithThePathAndErrorText) {
  const TfidfVectorizer model = make_model({.vocabulary = {}, .idf = {}});
  const std::string missing = path("missing.json");
  const std::string no_dir = path("no/such/dir/m.qarch");
  const std::string with_nul = path("a") + std::string(1, '\0') + "b.json";
  ::mkdir(path("dir.json").c_str(), 0755);
  // Each call runs while the table is built, and only its Error is kept.
  const struct {
    const char* what;
    Error error;
    std::string message;
  } cases[] = {
      {"load of a missing file", load_vectorizer(missing).error(),
       "Failed to read vectorizer from " + missing + ": No such file or directory (os error 2)"},
      {"save into a missing directory", save_vectorizer(model, no_dir).error(),
       "Failed to write vectorizer to " + no_dir + ": No such file or directory (os error 2)"},
      {"save over a directory", save_vectorizer(model, path("dir.json")).error(),
       "Failed to write vectorizer to " + path("dir.json") + ": Is a directory (os error 21)"},
      {"load of a directory", load_vectorizer(path("dir.json")).error(),
       "Failed to read vectorizer from " + path("dir.json") + ": Is a directory (os error 21)"},
      {"load with a NUL", load_vectorizer(with_nul).error(),
       "Failed to read vectorizer from " + with_nul + ": file name contained an unexpected NUL byte"},
      {"save with a NUL", save_vectorizer(model, with_nul).error(),
       "Failed to write vectorizer to " + with_nul + ": file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind, ErrorKind::Persistence) << c.what;
    EXPECT_EQ(c.error.message, c.message) << c.what;
  }
}

// The decoder is chosen by extension, not by content. JSON text in a .qarch file fails as an
// archive, and archive bytes in a .json file fail the UTF-8 check before any parsing. UTF-8
// failures name the path, but JSON parse failures do not.
TEST_F(ModelFilesTest, DecodingFailuresNameTheirFormat) {
  const TfidfVectorizer model = make_model({.vocabulary = {{key_of(1, 2), 0}}, .idf = {1.0f}});
  const std::string document(vectorizer_to_json(model));
  const auto archive = *vectorizer_to_bytes(model);
  const std::string archive_text(archive.begin(), archive.end());

  write_raw("doc.qarch", document);
  write_raw("bad.json", "{\"idf\":[\xff]}");
  write_raw("archive.json", archive_text);
  // Ten bytes end inside the first key, hence "EOF while parsing a string" at column 10.
  write_raw("truncated.json", document.substr(0, 10));
  write_raw("bad.bin", std::string("\x01\x02", 2));
  const std::string archive_detail(archive::kFailureDetail);
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"doc.qarch", "Failed to deserialize vectorizer from bytes: " + archive_detail},
      {"bad.json", "Failed to read vectorizer from " + path("bad.json") + ": stream did not contain valid UTF-8"},
      {"archive.json", "Failed to read vectorizer from " + path("archive.json") + ": stream did not contain valid UTF-8"},
      {"truncated.json",
       "Failed to deserialize vectorizer from JSON: EOF while parsing a string at line 1 column 10"},
      {"bad.bin", "Failed to deserialize vectorizer from brevix bytes: UnexpectedEnd { additional: 4 }"},
  };
  for (const auto& c : cases) {
    const auto loaded = load_vectorizer(path(c.name));
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_EQ(loaded.error().kind, ErrorKind::Persistence);
    EXPECT_EQ(loaded.error().message, c.message) << c.name;
  }
  // The in-memory conversions report the same texts for empty input as the file loaders do for bad
  // files.
  EXPECT_EQ(vectorizer_from_bytes({}).error().message, "Failed to deserialize vectorizer from bytes: " + archive_detail);
  EXPECT_EQ(vectorizer_from_json("").error().message,
            "Failed to deserialize vectorizer from JSON: EOF while parsing a value at line 1 column 0");
}

class ReplaceFileTest : public ModelFilesTest {
 protected:
  static std::span<const std::uint8_t> bytes_of(const std::string& text) {
    // Views the string's characters as bytes in place, so the span must not outlive the string.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  mode_t mode_of(const std::string& name) const {
    struct stat status {};
    ::stat(path(name).c_str(), &status);
    // Keeps the permission bits, including setuid, setgid and sticky, and drops the file type
    // bits.
    return status.st_mode & 07777;
  }
  // The names in the folder: a leftover temporary file shows here.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ReplaceFileTest, NewFilesGetTheUmaskModeAndReplacedFilesKeepTheirs) {
  // umask returns the old mask so it can be restored after the writes. With mask 022 a new file
  // gets 0644, that is 0666 with the mask removed.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(write_whole_file(path("new.json"), bytes_of("first")).ok());
  EXPECT_EQ(mode_of("new.json"), 0644u);
  ::chmod(path("new.json").c_str(), 0600);
  // After chmod to 0600, the replacement must keep 0600 instead of taking the umask mode again.
  ASSERT_TRUE(write_whole_file(path("new.json"), bytes_of("second")).ok());
  ::umask(mask);
  EXPECT_EQ(read("new.json"), "second");
  EXPECT_EQ(mode_of("new.json"), 0600u);
  EXPECT_EQ(listing(), std::vector<std::string>{"new.json"});
}

// A write through a chain of links changes the final target and leaves each link a link. A
// dangling link gets its target created, and a link to itself fails with the ELOOP text.
TEST_F(ReplaceFileTest, ASymbolicLinkIsFollowedAndStaysALink) {
  write_raw("real.json", "old");
  ASSERT_EQ(::symlink("real.json", path("link.json").c_str()), 0);            // relative
  ASSERT_EQ(::symlink(path("link.json").c_str(), path("chain.json").c_str()), 0);  // absolute, to a link
  ASSERT_EQ(::symlink("not-yet.json", path("dangling.json").c_str()), 0);
  ASSERT_TRUE(write_whole_file(path("chain.json"), bytes_of("new")).ok());
  ASSERT_TRUE(write_whole_file(path("dangling.json"), bytes_of("made")).ok());
  EXPECT_EQ(read("real.json"), "new");
  EXPECT_EQ(read("not-yet.json"), "made");
  struct stat status {};
  for (const char* link : {"link.json", "chain.json", "dangling.json"}) {
    ASSERT_EQ(::lstat(path(link).c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << link;
  }
  ASSERT_EQ(::symlink("loop.json", path("loop.json").c_str()), 0);
  const Status looped = write_whole_file(path("loop.json"), bytes_of("x"));
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(looped.error().message, os_error_text(ELOOP));
}

TEST_F(ReplaceFileTest, AFailurePartWayLeavesTheOldFileAndNoTemporaryFile) {
  write_raw("m.json", "the old model");
  // A write beyond the file-size limit fails with EFBIG once SIGXFSZ is ignored,
  // as the Python interpreter ignores it.
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  // With the limit at 4096 bytes, the 100,000-byte write fails part way through.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Status written = write_whole_file(path("m.json"), bytes_of(std::string(100000, 'x')));
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, os_error_text(EFBIG));
  // The old content is intact and the listing holds only m.json, so the partial bytes went to a
  // separate file that was removed.
  EXPECT_EQ(read("m.json"), "the old model");
  EXPECT_EQ(listing(), std::vector<std::string>{"m.json"});
}

TEST_F(ReplaceFileTest, DevicesAreWrittenInPlaceNotReplaced) {
  // The write must succeed, and /dev/null must still be a character device afterwards.
  ASSERT_TRUE(write_whole_file("/dev/null", bytes_of("discarded")).ok());
  struct stat status {};
  ASSERT_EQ(::stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
}

// A trailing slash gives EISDIR, whether the name is a directory or does not exist. The listing
// shows that no stray file was created by any refusal.
TEST_F(ReplaceFileTest, RefusalsReadAsOpeningForWritingWould) {
  ::mkdir(path("folder.json").c_str(), 0755);
  const struct {
    std::string path;
    int error_number;
  } cases[] = {
      {path("folder.json"), EISDIR},
      {path("folder.json/"), EISDIR},
      {path("missing/m.json"), ENOENT},
      {path("m.json/"), EISDIR},
  };
  for (const auto& c : cases) {
    const Status written = write_whole_file(c.path, bytes_of("x"));
    ASSERT_FALSE(written.ok()) << c.path;
    EXPECT_EQ(written.error().message, os_error_text(c.error_number)) << c.path;
  }
  EXPECT_EQ(listing(), std::vector<std::string>{"folder.json"});
}

// A pipe reports no size: its bytes come in blocks that are joined at the
// end, and none may be lost or moved at a block's edge.
TEST_F(ModelFilesTest, ReadsEveryByteOfAPipeAndOfAFile) {
  // Sizes of 0, 1, either side of 8192 and a large odd size test empty input, tiny input, a block
  // edge and many blocks with a partial tail.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8192}, std::size_t{8193},
                                 std::size_t{3'000'017}}) {
    std::string content(size, '\0');
    // The pattern changes from byte to byte and drifts every 977 bytes, so a lost, repeated or
    // shifted byte breaks the comparison.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    const std::vector<std::uint8_t> expected(content.begin(), content.end());

    write_raw("file", content);
    auto from_file = read_whole_file(path("file"));
    ASSERT_TRUE(from_file.ok()) << from_file.error().message;
    EXPECT_TRUE(std::equal(from_file->begin(), from_file->end(), expected.begin(), expected.end())) << size;

    const std::string fifo = path("fifo" + std::to_string(size));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a fifo for writing blocks until a reader opens it, so the writer needs its own
    // thread. It is joined before the checks.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << content; });
    auto from_pipe = read_whole_file(fifo);
    writer.join();
    ASSERT_TRUE(from_pipe.ok()) << from_pipe.error().message;
    EXPECT_TRUE(std::equal(from_pipe->begin(), from_pipe->end(), expected.begin(), expected.end())) << size;
  }
}

TEST(FileIo, OsErrorTextCarriesTheNumber) {
  // The system's text for errno is followed by "(os error N)".
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace pre_processor::persistence
