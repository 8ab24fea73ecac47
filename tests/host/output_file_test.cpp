#include "host/output/output_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/output/mapped_file_writer.h"
#include "host/platform/platform.h"
#include "tests/support/temporary_path.h"
#include "tools/byte_pattern/byte_pattern.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Where path leads, a link followed; a missing file has the empty identity.
platform::file_identity identity_of(const fs::path& path) {
  platform::file_status status;
  platform::status_of(path.string(), status);
  return status.identity;
}

// A disk's bytes with holes to find: data, an aligned stretch of zeros, data,
// and zeros at the end that only the file's length makes.
std::string disk_bytes() {
  std::vector<uint8_t> bytes = patterned_disk(512 * 1024);
  std::fill(bytes.begin() + 128 * 1024, bytes.begin() + 256 * 1024, 0);
  std::fill(bytes.end() - 64 * 1024, bytes.end(), 0);
  return std::string(bytes.begin(), bytes.end());
}

// The names in a folder with the content of each file among them.
std::map<std::string, std::string> folder_files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = entry.is_symlink()
                                                  ? "-> " + fs::read_symlink(entry.path()).string()
                                              : entry.is_regular_file() ? file_text(entry.path())
                                                                        : "(folder)";
  return files;
}

// The names of the partial files of target in its folder:
// .NAME.XXXXXX.partial.
std::vector<std::string> partial_names(const fs::path& target) {
  const std::string name = target.filename().string();
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(target.parent_path())) {
    const std::string each = entry.path().filename().string();
    if (each.size() == name.size() + 16 &&
        each.compare(0, name.size() + 2, "." + name + ".") == 0 &&
        each.compare(each.size() - 8, 8, ".partial") == 0)
      names.push_back(each);
  }
  return names;
}

// Writes the disk through an output, in two writes, and finishes it.
void write_disk(output_file& out, const std::string& bytes) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  out.write(data, 200 * 1024);
  out.write(data + 200 * 1024, bytes.size() - 200 * 1024);
  out.finish();
}

enum class given {
  nothing,
  file_of_mode_640,
  file_with_a_hard_link,
  link_to_a_file,
  link_to_nothing,
  null_device,
  input_under_another_name,
  files_named_like_partials,
  file_in_a_locked_folder,
  nothing_in_a_locked_folder,
};

enum class result {
  // A new file holds the disk under the target's name.
  replaced,
  // The file that was there holds it.
  written_in_place,
  // The bytes went straight to a device; no file was made.
  straight,
  // The output is as it was: the run stopped before writing, or was refused.
  untouched,
};

struct output_case {
  const char* name;
  given setup;
  // Whether the disk is written and the output finished, or the run stops
  // once the output is open (as cat does when the output is an input).
  bool finish;
  result expected;
  bool posix_only;
};

const output_case kOutputs[] = {
    {"new_file", given::nothing, true, result::replaced, false},
    {"replaced_file_keeps_its_mode", given::file_of_mode_640, true, result::replaced, false},
    {"hard_link_written_in_place", given::file_with_a_hard_link, true, result::written_in_place,
     false},
    {"symbolic_link_has_its_target_replaced", given::link_to_a_file, true, result::replaced, true},
    {"symbolic_link_to_nothing_has_its_target_made", given::link_to_nothing, true, result::replaced,
     true},
    {"device_written_straight", given::null_device, true, result::straight, false},
    {"same_as_input_is_known_and_left_alone", given::input_under_another_name, false,
     result::untouched, false},
    {"files_named_like_partials_are_left_alone", given::files_named_like_partials, true,
     result::replaced, false},
    {"files_named_like_partials_survive_a_stopped_run", given::files_named_like_partials, false,
     result::untouched, false},
    {"locked_folder_file_written_in_place", given::file_in_a_locked_folder, true,
     result::written_in_place, true},
    {"locked_folder_new_file_refused", given::nothing_in_a_locked_folder, true, result::untouched,
     true},
};

class OutputModes : public testing::TestWithParam<output_case> {
 protected:
  void SetUp() override {
    folder_ = temporary_path(std::string("modes_") + GetParam().name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    fs::permissions(folder_, fs::perms::owner_all);
    fs::remove_all(folder_);
  }

  fs::path folder_;
};

#ifndef _WIN32
// Runs a copy into a folder the user cannot write, as a user other than root
// where this is root (who may write anything): answers whether it went
// through.
bool copy_as_a_user(const std::string& path, const std::string& bytes) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    try {
      output_file out(path);
      write_disk(out, bytes);
    } catch (const std::exception&) {
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 3) << "could not become another user";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

// Each way an output can be there: what holds the bytes afterwards, whose
// file it is, its permissions, and that nothing else in the folder changed.
TEST_P(OutputModes, WritesWhatIsThereAsItShould) {
  const output_case& c = GetParam();
#ifdef _WIN32
  if (c.posix_only) GTEST_SKIP() << "symbolic links and folder permissions are checked on POSIX";
#endif
  const std::string bytes = disk_bytes();
  fs::path out = folder_ / "out.raw";
  // The file the bytes are to end in.
  fs::path target = out;
  switch (c.setup) {
    case given::nothing:
    case given::null_device:
      break;
    case given::file_of_mode_640:
      put_text(out, "old");
      fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
      break;
    case given::file_with_a_hard_link:
      put_text(out, "old");
      fs::create_hard_link(out, folder_ / "second.raw");
      break;
    case given::link_to_a_file:
      put_text(folder_ / "target.raw", "old");
      [[fallthrough]];
    case given::link_to_nothing:
      fs::create_symlink("target.raw", out);
      target = folder_ / "target.raw";
      break;
    case given::input_under_another_name:
      put_text(out, "old");
      fs::create_directories(folder_ / "sub");
      out = folder_ / "sub" / ".." / "out.raw";
      break;
    case given::files_named_like_partials:
      put_text(folder_ / "out.raw.partial", "mine");
      put_text(folder_ / ".out.raw.partial", "mine too");
      break;
    case given::file_in_a_locked_folder:
      put_text(out, "old");
      [[fallthrough]];
    case given::nothing_in_a_locked_folder:
#ifndef _WIN32
      if (fs::exists(out) && geteuid() == 0) {
        ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
      }
#endif
      fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec |
                                   fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
      break;
  }
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
#endif
  const std::string path = c.setup == given::null_device ? device : out.string();
  const std::map<std::string, std::string> before = folder_files(folder_);
  const platform::file_identity old_identity = identity_of(target);
  platform::file_status old_status;
  platform::status_of(target.string(), old_status);

  bool went_through = false;
  platform::file_identity written;
  if (c.setup == given::file_in_a_locked_folder || c.setup == given::nothing_in_a_locked_folder) {
#ifndef _WIN32
    went_through = copy_as_a_user(path, bytes);
    written = identity_of(target);
#endif
  } else {
    output_file file(path);
    // A file that exists is known, so that cat can refuse an input.
    if (old_status.kind == platform::file_kind::regular) {
      ASSERT_NE(file.replaced_file(), nullptr);
      EXPECT_EQ(*file.replaced_file(), old_identity);
    }
    platform::file_status handle_status;
    ASSERT_TRUE(platform::status_of(file.handle(), handle_status));
    written = handle_status.identity;
    // A new file is written under a fresh partial name beside its target,
    // and it is the very file behind the handle.
    const std::vector<std::string> partials = partial_names(target);
    if (c.expected == result::replaced || c.expected == result::untouched) {
      if (c.setup != given::null_device) {
        ASSERT_EQ(partials.size(), 1u);
        EXPECT_EQ(identity_of(target.parent_path() / partials[0]), written);
      }
    } else {
      EXPECT_TRUE(partials.empty());
    }
    if (c.finish) {
      write_disk(file, bytes);
      went_through = true;
    }
  }

  std::map<std::string, std::string> after = folder_files(folder_);
  switch (c.expected) {
    case result::replaced:
      EXPECT_TRUE(went_through);
      EXPECT_EQ(file_text(target), bytes);
      EXPECT_EQ(identity_of(target), written);
      if (old_status.kind != platform::file_kind::missing) {
        EXPECT_FALSE(identity_of(target) == old_identity);
      }
      break;
    case result::written_in_place:
      EXPECT_TRUE(went_through);
      EXPECT_EQ(file_text(target), bytes);
      EXPECT_EQ(identity_of(target), old_identity);
      break;
    case result::straight:
      EXPECT_TRUE(went_through);
      break;
    case result::untouched:
      EXPECT_EQ(identity_of(target), old_identity);
      if (old_status.kind != platform::file_kind::missing) {
        EXPECT_EQ(file_text(target), "old");
      }
      break;
  }
#ifndef _WIN32
  if (c.setup == given::file_of_mode_640) {
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
#endif
  // Nothing else in the folder changed: no partial file is left, and every
  // file of the user's is as it was (a hard link shares the new bytes).
  if (c.expected == result::replaced || c.expected == result::written_in_place)
    after.erase(target.filename().string());
  std::map<std::string, std::string> expected_after = before;
  if (c.expected == result::replaced || c.expected == result::written_in_place)
    expected_after.erase(target.filename().string());
  if (c.setup == given::file_with_a_hard_link) expected_after["second.raw"] = bytes;
  EXPECT_EQ(after, expected_after);
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputModes, testing::ValuesIn(kOutputs),
                         [](const testing::TestParamInfo<output_case>& info) {
                           return std::string(info.param.name);
                         });

#ifdef _WIN32
// A handle that is no file's (an event's) makes GetFileType answer unknown
// with an error: the system cannot tell what it is, which is a failure to
// report, not a device to write straight to.
TEST(OutputFile, StandardOutputTheSystemCannotTellIsRefused) {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  platform::file_status status;
  EXPECT_FALSE(platform::status_of(platform::file_handle(event), status));
  EXPECT_EQ(platform::last_error(), int(ERROR_INVALID_HANDLE));

  const HANDLE standard_output = GetStdHandle(STD_OUTPUT_HANDLE);
  ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, event));
  std::string refusal;
  try {
    output_file file;
  } catch (const std::runtime_error& failure) {
    refusal = failure.what();
  }
  SetStdHandle(STD_OUTPUT_HANDLE, standard_output);
  CloseHandle(event);
  EXPECT_EQ(refusal.rfind("cannot tell what standard output is: ", 0), 0u) << refusal;
}
#endif

#ifndef _WIN32
// A folder in memory where the machine has one, where a new file is written
// through mappings; the system's temporary folder elsewhere.
fs::path folder_for(const std::string& name) {
  const fs::path memory = "/dev/shm";
  const fs::path folder = fs::is_directory(memory)
                              ? memory / fs::path(temporary_path(name)).filename()
                              : fs::path(temporary_path(name));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Someone who may write the folder swaps the partial file for a link to a
// file of theirs: the disk goes on into the file created, through its
// handle, and the link neither is written through nor becomes the output.
TEST(OutputFile, PartialSwappedForALinkIsNeitherWrittenThroughNorRenamed) {
  const fs::path folder = folder_for("swapped_partial");
  const fs::path out = folder / "out.raw";
  put_text(folder / "victim.raw", "victim");
  const std::string bytes = disk_bytes();
  {
    output_file file(out.string());
    const std::vector<std::string> partials = partial_names(out);
    ASSERT_EQ(partials.size(), 1u);
    fs::rename(folder / partials[0], folder / "moved.partial");
    fs::create_symlink("victim.raw", folder / partials[0]);
    try {
      write_disk(file, bytes);
      ADD_FAILURE() << "the swapped partial file was taken for the output";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("was replaced"), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(file_text(folder / "victim.raw"), "victim");
  EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
  EXPECT_EQ(file_text(folder / "moved.partial"), bytes);
  fs::remove_all(folder);
}

// OUT's folder is moved away during the copy and another put in its place,
// holding a file under the partial's name: that file does not become OUT,
// the file of OUT's name in the folder moved away is left as it was, and the
// run fails rather than leave a copy where it was not asked for.
TEST(OutputFile, FolderReplacedDuringTheCopyGivesItsFileNoNewName) {
  const fs::path base = folder_for("replaced_folder");
  const fs::path folder = base / "folder";
  fs::create_directories(folder);
  const fs::path out = folder / "out.raw";
  put_text(out, "old output");
  const std::string bytes = disk_bytes();
  std::string partial;
  {
    output_file file(out.string());
    const std::vector<std::string> partials = partial_names(out);
    ASSERT_EQ(partials.size(), 1u);
    partial = partials[0];
    fs::rename(folder, base / "moved");
    fs::create_directories(folder);
    put_text(folder / partial, "theirs");
    try {
      write_disk(file, bytes);
      ADD_FAILURE() << "the copy reported success in a folder moved away";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("folder was moved"), std::string::npos)
          << error.what();
    }
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(file_text(folder / partial), "theirs");
  EXPECT_EQ(file_text(base / "moved" / "out.raw"), "old output");
  EXPECT_TRUE(partial_names(base / "moved" / "out.raw").empty());
  fs::remove_all(base);
}

// The mapped writer writes into the file it is handed, whatever its name
// has come to lead to since.
TEST(MappedFileWriter, WritesThroughTheHandleItIsGiven) {
  const fs::path folder = folder_for("mapped_handle");
  platform::folder held;
  ASSERT_TRUE(platform::open_folder(folder.string(), held));
  const platform::file_handle created = platform::create_in(held, "created");
  ASSERT_NE(created, platform::kNoFile);
  fs::rename(folder / "created", folder / "moved");
  put_text(folder / "created", "");
  const std::unique_ptr<mapped_file_writer> writer =
      mapped_file_writer::for_file(created, "created");
  if (!writer) {
    platform::close_file(created);
    platform::close_folder(held);
    fs::remove_all(folder);
    GTEST_SKIP()
        << "no mapped writes here (a file system on disk, few processors or an old kernel)";
  }
  const std::string bytes = disk_bytes();
  writer->write_at(reinterpret_cast<const uint8_t*>(bytes.data()) + 4096, bytes.size() - 4096,
                   4096);
  writer->write_at(reinterpret_cast<const uint8_t*>(bytes.data()), 4096, 0);
  ASSERT_TRUE(platform::set_length(created, bytes.size()));
  platform::file_status status;
  ASSERT_TRUE(platform::status_of(created, status));
  EXPECT_EQ(status.identity, identity_of(folder / "moved"));
  platform::close_file(created);
  platform::close_folder(held);
  EXPECT_EQ(file_text(folder / "moved"), bytes);
  EXPECT_EQ(file_text(folder / "created"), "");
  fs::remove_all(folder);
}
#endif

}  // namespace
