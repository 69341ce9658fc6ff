/*
 * Runs the helpers for the data folder's path, signatures, files and settings against a real file
 * system, with a temporary folder for each test that needs one. Results are checked from outside
 * the helpers where possible: stat for modes, fcntl for open descriptors, and a fresh
 * NativeSettings for what an earlier one stored. Error messages are compared word for word. The
 * native settings tests change XDG_CONFIG_HOME for the whole process, so they are not isolated
 * from each other in the way the file tests are.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/app_home.hpp"
#include "platform/digest.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/settings.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using ferry::test::TempDir;

TEST(AppHome, EnvironmentWinsEvenEmptyAndRelativeIsResolved) {
    EXPECT_EQ(ferry::appHomeFor(std::string("/data/ferry"), "/cwd"), fs::path("/data/ferry"));
    EXPECT_EQ(ferry::appHomeFor(std::string("rel/home"), "/cwd"), fs::path("/cwd/rel/home"));
    EXPECT_EQ(ferry::appHomeFor(std::string(""), "/cwd"), fs::path("/cwd/"));
    // nullopt stands for a variable that isn't set. Only the last part of the default is compared,
    // as the folder above it depends on the machine.
    EXPECT_EQ(ferry::appHomeFor(std::nullopt, "/cwd").filename(), fs::path("Game Ferry"));
}

TEST(Signature, IsFirstTwelveBytesOfSha256InLowercaseHex) {
    // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad
    EXPECT_EQ(ferry::timelineSignature("abc"), "ba7816bf8f01cfea414140de");
    // Twelve bytes at two hex digits each make 24 characters, whatever the length of the input.
    EXPECT_EQ(ferry::timelineSignature("").size(), 24u);
}

TEST(Files, AtomicWriteReplacesWithRequestedModeAndLeavesNoTemporary) {
    TempDir dir;
    fs::path file = dir / "session.json";
    ferry::writeFileAtomic(file, "old", 0600);
    // The first write creates the file and this one has to replace it, which is the case the
    // checks below are about.
    ferry::writeFileAtomic(file, "new content", 0600);
    EXPECT_EQ(ferry::readFile(file), "new content");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A temporary left beside the file would make this 2.
    EXPECT_EQ(ferry::listFolder(dir.path()).size(), 1u);
}

TEST(Files, CreateFoldersAppliesModeToNewFolders) {
    TempDir dir;
    // Both "a" and "a/b" are missing, so the parent has to be created on the way.
    ferry::createFolders(dir / "a/b", 0700);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Files, ReadErrorsNameTheFileInPlainWords) {
    TempDir dir;
    try {
        ferry::readFile(dir / "missing.SCTimeline");
        FAIL();
    } catch (const ferry::FileError& e) {
        // The message gives the file's name without its folder, then the system's own words for
        // the error.
        EXPECT_STREQ(e.what(), "Couldn't open missing.SCTimeline: No such file or directory");
    }
    // Linux lets a folder be opened for reading, so a successful open alone doesn't prove there is
    // a file to read.
    EXPECT_THROW(ferry::readFile(dir.path()), ferry::FileError);
}

TEST(Files, ReadAtReadsExactRangesAndShortAtTheEnd) {
    TempDir dir;
    ferry::test::writeFile(dir / "f", "0123456789");
    ferry::FileHandle f(dir / "f");
    EXPECT_EQ(f.length(), 10u);
    EXPECT_EQ(f.readAt(3, 4), "3456");
    // Only two bytes are left from offset 8, so the ten asked for come back as "89". A start past
    // the end gives an empty string and no error.
    EXPECT_EQ(f.readAt(8, 10), "89");
    EXPECT_EQ(f.readAt(100, 4), "");
}

TEST(Settings, NativeStoreKeepsPathKeysAndBytesAcrossInstances) {
    TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // QSettings treats a slash in a key as a group separator, so a path used as a key has to
    // survive that, along with its dots and spaces.
    std::string key = "xmlVideos./Users/me/Games/HudlUpload-NZ 240315.xml";
    // The length is given because the text holds a null byte, where a plain C string would end.
    // The 17 are 14 characters of JSON, the null, the \xff and the literal's own terminator.
    std::string bytes = std::string("[{\"path\":\"a\"}]\0\xff", 17);
    {
        ferry::NativeSettings store;
        store.setValue(key, bytes);
        store.setValue("folder.blues", "/x");
    }
    ferry::NativeSettings again;
    EXPECT_EQ(again.value(key), bytes);
    // The leading part of a stored key is not a key itself, so it has no value.
    EXPECT_EQ(again.value("xmlVideos./Users/me/Games"), std::nullopt);
    again.remove(key);
    EXPECT_EQ(ferry::NativeSettings().value(key), std::nullopt);
    // Removing one key leaves the others in place, seen here through another fresh instance.
    EXPECT_EQ(ferry::NativeSettings().value("folder.blues"), "/x");
}

TEST(Settings, MemoryStoreReplacesAndRemoves) {
    ferry::MemorySettings store;
    store.setValue("k", "1");
    store.setValue("k", "2");
    EXPECT_EQ(store.value("k"), "2");
    store.remove("k");
    EXPECT_EQ(store.value("k"), std::nullopt);
}

TEST(Files, OnlyRegularFilesAreOpenedForReadingAndNothingWaits) {
    TempDir dir;
    // Each entry is a different trap for a plain read. Opening a FIFO waits for a writer,
    // /dev/zero never ends, and /dev/null would pass for an empty file.
    ferry::test::makeFifo(dir / "fifo.json");
    ferry::test::makeLink(dir / "zero.json", "/dev/zero");
    ferry::test::makeLink(dir / "null.json", "/dev/null");
    fs::create_directory(dir / "folder.json");
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "socket.json").string();
    // Strictly less, because strcpy also writes the terminating null into sun_path.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    // Binding is what creates the socket's entry in the folder. Nothing needs to listen on it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (const char* name : {"fifo.json", "zero.json", "null.json", "folder.json", "socket.json"}) {
        std::string message;
        EXPECT_TRUE(ferry::test::returnsWithoutWaiting(
            [&] {
                message =
                    ferry::test::messageOf<ferry::FileError>([&] { ferry::readFile(dir / name); });
            },
            {dir / "fifo.json"}))
            << name;
        // For the two device links the message names the link, not the device behind it.
        EXPECT_EQ(message, std::string("Couldn't read ") + name + ": it isn't a regular file.");
        // This way of opening reports the refusal as an empty handle instead of throwing.
        EXPECT_FALSE(ferry::FileHandle::tryOpenForReading(dir / name)) << name;
    }
    ::close(sock);
    // A link to a regular file is read as that file.
    ferry::test::writeFile(dir / "real.json", "{}");
    ferry::test::makeLink(dir / "link.json", dir / "real.json");
    EXPECT_EQ(ferry::readFile(dir / "link.json"), "{}");
}

TEST(Files, HandleOwnsItsDescriptorUntilItGoesOrGivesItUp) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    {
        ferry::FileHandle reader(pipe[0]);
        ferry::FileHandle moved = std::move(reader);
        // A move empties its source, so the descriptor has one owner and is closed once.
        EXPECT_FALSE(reader);
        EXPECT_EQ(moved.get(), pipe[0]);
        ferry::FileHandle writer(pipe[1]);
        EXPECT_EQ(writer.close(), 0);
        EXPECT_FALSE(writer);
        EXPECT_EQ(writer.close(), 0);  // closing twice is harmless
    }
    // F_GETFD fails on a closed descriptor. The check has to come before the next pipe call, which
    // could be given the same number again.
    EXPECT_EQ(::fcntl(pipe[0], F_GETFD), -1);  // closed by its owner
    int kept[2];
    ASSERT_EQ(::pipe(kept), 0);
    {
        ferry::FileHandle handle(kept[0]);
        // After release the handle no longer closes the descriptor, so it is still open below and
        // the test must close it.
        EXPECT_EQ(handle.release(), kept[0]);
    }
    EXPECT_NE(::fcntl(kept[0], F_GETFD), -1);
    ::close(kept[0]);
    ::close(kept[1]);
}

TEST(Settings, AStoreThatCantBeWrittenSaysSoAndRecovers) {
    TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    ferry::NativeSettings store;
    // QSettings keeps the folder it found first for the whole process; the test works there.
    const fs::path folder = fs::path(store.file()).parent_path();
    // Clears away what earlier tests may have stored there, so that a plain file can take the
    // folder's place.
    fs::remove_all(folder);
    // A file where the settings folder would be: nothing can be written under it.
    ferry::test::writeFile(folder, "not a folder");
    EXPECT_EQ(ferry::test::messageOf<ferry::FileError>([&] { store.setValue("k", "v"); }),
              "the settings file " + store.file() + " can't be written");
    // Once the plain file is gone, the same store object has to create the folder again and write.
    fs::remove(folder);
    store.setValue("k", "v");  // an earlier failure doesn't stick
    EXPECT_EQ(ferry::NativeSettings().value("k"), "v");
    // The folder may lie outside this test's own temporary folder, so it is removed by hand.
    fs::remove_all(folder);
}
