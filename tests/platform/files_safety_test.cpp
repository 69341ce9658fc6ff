// The file helpers that stand between the program and a disk it can't trust: a cap on what
// is read whole, fresh copies that never write through a planted link, folders that must
// not be links, the folder lock and the clean-up of a dead writer's temporary files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using ferry::FileError;
using ferry::test::messageOf;
using ferry::test::TempDir;
using ferry::test::writeFile;

// A file of `size` bytes that takes no room on the disk.
void makeSparse(const fs::path& path, std::uint64_t size) {
    // One real byte is written, then `truncate` stretches the file to `size`. The stretch is a
    // hole that reads as zeros, which lets a test have a 3 GiB file cheaply.
    writeFile(path, "{");
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

TEST(ReadCap, SizesAreWordedRoundedUpSoTheyNeverReadAsTheLimit) {
    const std::uint64_t mib = 1u << 20, gib = std::uint64_t{1} << 30;
    const std::pair<std::uint64_t, const char*> cases[] = {
        {3 * gib, "it is too large (3 GiB, more than 64 MiB)."},
        {64 * mib + 1, "it is too large (64.1 MiB, more than 64 MiB)."},
        {gib + gib / 2, "it is too large (1.5 GiB, more than 64 MiB)."},
        {100 * mib, "it is too large (100 MiB, more than 64 MiB)."},
    };
    for (const auto& [size, words] : cases) {
        // One byte over 64 MiB is about 64.000001 MiB. Rounding to the nearest tenth would give
        // "64 MiB, more than 64 MiB", so it goes up to 64.1. Sizes that come out whole, such as
        // 100 MiB, are worded without a decimal.
        EXPECT_EQ(ferry::tooLargeReason(size, 64 * mib), words) << size;
    }
}

TEST(ReadCap, AFileAboveTheLimitIsRefusedBeforeItIsRead) {
    TempDir dir;
    // No limit is passed for this file, so the message also pins the default of 64 MiB.
    makeSparse(dir / "huge.SCTimeline", std::uint64_t{3} << 30);
    EXPECT_EQ(messageOf<FileError>([&] { ferry::readFile(dir / "huge.SCTimeline"); }),
              "Couldn't read huge.SCTimeline: it is too large (3 GiB, more than 64 MiB).");

    writeFile(dir / "ten", "0123456789");
    // The limit is inclusive: ten bytes pass with a limit of 10 and are refused with 9.
    EXPECT_EQ(ferry::readFile(dir / "ten", 10), "0123456789");
    EXPECT_NE(messageOf<FileError>([&] { ferry::readFile(dir / "ten", 9); }).find("too large"),
              std::string::npos);
}

TEST(FreshFile, APlantedLinkIsReplacedAndItsTargetLeftAlone) {
    TempDir dir;
    writeFile(dir / "precious", "keep me");
    fs::create_symlink(dir / "precious", dir / "copy");
    {
        // The inner block closes the handle before the checks below look at the file.
        ferry::FileHandle out = ferry::createFresh(dir / "copy");
        ASSERT_EQ(ferry::writeAll(out.get(), "new"), 0);
    }
    // The link itself has to go. If the open had followed it, "new" would have landed in
    // `precious` and `copy` would still be a link.
    EXPECT_FALSE(fs::is_symlink(dir / "copy"));
    EXPECT_EQ(ferry::test::readFile(dir / "copy"), "new");
    EXPECT_EQ(ferry::test::readFile(dir / "precious"), "keep me");
    EXPECT_EQ(fs::status(dir / "copy").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // An old file of the name is replaced whole, never written into.
    writeFile(dir / "old", "a longer old content");
    { ferry::FileHandle out = ferry::createFresh(dir / "old"); }
    // Nothing was written through the handle, so a size of 0 shows that none of the old bytes were
    // carried over.
    EXPECT_EQ(fs::file_size(dir / "old"), 0u);
    // Missing parent folders are not made: `none` doesn't exist, so the call has to fail with a
    // `FileError`.
    EXPECT_NE(messageOf<FileError>([&] { ferry::createFresh(dir / "none" / "x"); }),
              "(no such error)");
}

TEST(RealFolder, LinksAndFilesAreRefusedInWords) {
    TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    writeFile(dir / "file", "x");
    EXPECT_NO_THROW(ferry::requireRealFolder(dir / "real"));
    // The link leads to a real folder, so a check that followed links would accept it. The refusal
    // must come from looking at the entry itself.
    EXPECT_EQ(messageOf<FileError>([&] { ferry::requireRealFolder(dir / "linked"); }),
              "Couldn't use the folder linked: it is a link, not a folder.");
    EXPECT_EQ(messageOf<FileError>([&] { ferry::requireRealFolder(dir / "file"); }),
              "Couldn't use the folder file: Not a directory");
    EXPECT_EQ(messageOf<FileError>([&] { ferry::requireRealFolder(dir / "missing"); }),
              "Couldn't use the folder missing: No such file or directory");
    // The second argument lets a missing folder pass, and nothing more: the link below is still
    // refused with it set.
    EXPECT_NO_THROW(ferry::requireRealFolder(dir / "missing", true));
    EXPECT_EQ(messageOf<FileError>([&] { ferry::requireRealFolder(dir / "linked", true); }),
              "Couldn't use the folder linked: it is a link, not a folder.");
}

// The work folders below the data folder: a link at any level is refused before anything
// is made through it, whatever it points at; the data folder itself may be one.
TEST(FoldersBelow, ALinkAtAnyLevelIsRefusedAndNothingIsMadeThroughIt) {
    TempDir dir;
    const fs::path home = dir / "home";
    const fs::path work = home / "Uploads" / "team" / "game";
    // `home` doesn't exist yet either, so this call makes the base folder as well as the three
    // levels below it.
    ferry::createFoldersBelow(home, work);
    struct stat st {};
    for (const fs::path& level : {home, home / "Uploads", home / "Uploads" / "team", work}) {
        // `lstat` reports on the entry itself, where `stat` would let a link to a folder pass as a
        // folder.
        ASSERT_EQ(::lstat(level.c_str(), &st), 0) << level;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << level;
        // The mask keeps the set-id and sticky bits, so the mode has to be exactly 0700, with
        // nothing extra.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << level;
    }
    EXPECT_NO_THROW(ferry::createFoldersBelow(home, work)) << "what is there is used";

    fs::create_directories(dir / "elsewhere");
    // Each round puts the link one level deeper, below real folders. With the link at `team`, for
    // example, `Uploads` is a real folder and the message must name `team`, the level at fault,
    // not the last folder asked for.
    for (const fs::path& level : {home / "Uploads", home / "Uploads" / "team", work}) {
        SCOPED_TRACE(level);
        // Removing the tree deletes a link from the round before without following it, so
        // `elsewhere` stays in place for the next round.
        fs::remove_all(home / "Uploads");
        fs::create_directories(level.parent_path());
        fs::create_directory_symlink(dir / "elsewhere", level);
        EXPECT_EQ(messageOf<FileError>([&] { ferry::createFoldersBelow(home, work); }),
                  "Couldn't use the folder " + level.filename().string() +
                      ": it is a link, not a folder.");
        // Had the walk gone through a link at `Uploads`, `team` would now be in here.
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    }
    fs::remove_all(home / "Uploads");
    writeFile(home / "Uploads", "a file");
    EXPECT_EQ(messageOf<FileError>([&] { ferry::createFoldersBelow(home, work); }),
              "Couldn't use the folder Uploads: Not a directory");
    fs::remove(home / "Uploads");

    fs::create_directory_symlink(home, dir / "linked-home");
    // Only the levels below the base are held to the no-link rule. The base is a link here, and
    // `a` ends up in the folder it leads to.
    EXPECT_NO_THROW(ferry::createFoldersBelow(dir / "linked-home", dir / "linked-home" / "a"));
    EXPECT_TRUE(fs::is_directory(home / "a"));
    // The second path has to lie under the first; one beside it is refused.
    EXPECT_THROW(ferry::createFoldersBelow(home, dir / "elsewhere" / "x"), FileError);
}

TEST(FoldersBelow, AnExistingFolderIsMadeTheOwnersAlone) {
    TempDir dir;
    fs::create_directories(dir / "home");
    // The mode is set outright because the one `create_directories` gives depends on the umask of
    // whoever runs the test.
    ASSERT_EQ(::chmod((dir / "home").c_str(), 0755), 0);
    ferry::restrictToOwner(dir / "home");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "home").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // A missing folder is no error here: the call returns without throwing.
    ferry::restrictToOwner(dir / "missing");
    EXPECT_FALSE(fs::exists(dir / "missing")) << "nothing is made";
}

TEST(FoldersBelow, AFolderOthersShareKeepsItsMode) {
    // A data folder named by hand at /tmp, or at a folder like it, must not close it to
    // everyone else.
    TempDir dir;
    fs::create_directories(dir / "shared");
    // Mode 01777 is write access for everyone plus the sticky bit, as on /tmp. The 0755 folder in
    // the test above is narrowed to 0700, while this one must keep all its bits.
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
    ferry::restrictToOwner(dir / "shared");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "shared").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
}

TEST(FolderLock, OneHolderAtATimeAndAFolderMadeAgainIsLockedAgain) {
    TempDir dir;
    const fs::path work = dir / "Uploads" / "team" / "game";
    // The folder is made when missing, as when another run removed it just before.
    auto first = ferry::lockFolder(work);
    ASSERT_TRUE(first);
    EXPECT_TRUE(fs::is_directory(work));
    // A lock that is taken gives an empty result at once, not an exception or a wait. Both calls
    // come from one process, so the lock must also hold between two holders there; `fcntl` record
    // locks belong to the process and wouldn't conflict.
    EXPECT_FALSE(ferry::lockFolder(work)) << "a second holder while the first holds it";

    // The holder's folder goes (its run finished): the lock there holds nothing, so a
    // new run locks the new folder.
    fs::remove_all(work);
    // `first` is still alive here. Its lock belongs to the removed folder, so it must not block a
    // lock on the new one at the same path.
    auto second = ferry::lockFolder(work);
    ASSERT_TRUE(second);
    EXPECT_FALSE(ferry::lockFolder(work));
    second.reset();
    EXPECT_TRUE(ferry::lockFolder(work)) << "let go when its holder goes";
}

TEST(FolderLock, ALinkPlantedAsTheLockFileIsNotFollowed) {
    TempDir dir;
    writeFile(dir / "target", "keep");
    fs::create_directories(dir / "game");
    fs::create_symlink(dir / "target", dir / "game" / ".lock");
    // The text is the system's wording for ELOOP, which an open that refuses links reports. The
    // second argument is how the message names the folder.
    EXPECT_EQ(messageOf<FileError>([&] { ferry::lockFolder(dir / "game", "work folder"); }),
              "Couldn't lock the work folder game: Too many levels of symbolic links");
    EXPECT_EQ(ferry::test::readFile(dir / "target"), "keep");
}

TEST(StaleTemporaries, OnlyADeadWritersLeftoversGo) {
    TempDir dir;
    const fs::path session = dir / "session.json";
    pid_t dead = ::fork();
    // `_exit` ends the child without running the exit handlers or flushing the buffers it copied
    // from the test process.
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    int status = 0;
    // Until it is reaped, an ended child keeps its process id and still looks alive to `kill(pid,
    // 0)`. Waiting for it here makes the id a dead one.
    ASSERT_EQ(::waitpid(dead, &status, 0), dead);

    const std::string deadOne = "session.json.tmp-" + std::to_string(dead) + "-77";
    const std::string ours = "session.json.tmp-" + std::to_string(::getpid()) + "-1";
    // The parent is a live process other than this one, so sparing only one's own files wouldn't
    // be enough.
    const std::string parents = "session.json.tmp-" + std::to_string(::getppid()) + "-2";
    // The last two kinds of name test the matching: `session.json.tmp-x` carries no process id,
    // and the `other.tmp-` file has the dead id but belongs to a different file. Both must stay.
    for (const std::string& name :
         {deadOne, ours, parents, std::string("session.json.tmp-x"), std::string("session.json"),
          std::string("other.tmp-") + std::to_string(dead) + "-1"}) {
        writeFile(dir / name, "x");
    }
    ferry::removeStaleTemporaries(session);
    EXPECT_FALSE(fs::exists(dir / deadOne));
    for (const std::string& kept :
         {ours, parents, std::string("session.json.tmp-x"), std::string("session.json"),
          std::string("other.tmp-") + std::to_string(dead) + "-1"}) {
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    }
}

TEST(Sync, FilesAndFoldersAreFlushedAndLinksRefused) {
    TempDir dir;
    writeFile(dir / "f", "bytes");
    fs::create_symlink(dir / "f", dir / "link");
    EXPECT_NO_THROW(ferry::syncFile(dir / "f"));
    EXPECT_NO_THROW(ferry::syncFolder(dir.path()));
    // The link leads to a file that exists and was just flushed, so the refusal is due to the link
    // alone.
    EXPECT_EQ(messageOf<FileError>([&] { ferry::syncFile(dir / "link"); }),
              "Couldn't write link: Too many levels of symbolic links");
    EXPECT_EQ(messageOf<FileError>([&] { ferry::syncFile(dir / "missing"); }),
              "Couldn't write missing: No such file or directory");
}

}  // namespace
