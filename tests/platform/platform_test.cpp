#include <gtest/gtest.h>
#include <sys/stat.h>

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
    EXPECT_EQ(ferry::appHomeFor(std::nullopt, "/cwd").filename(), fs::path("Game Ferry"));
}

TEST(Signature, IsFirstTwelveBytesOfSha256InLowercaseHex) {
    // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad
    EXPECT_EQ(ferry::timelineSignature("abc"), "ba7816bf8f01cfea414140de");
    EXPECT_EQ(ferry::timelineSignature("").size(), 24u);
}

TEST(Files, AtomicWriteReplacesWithRequestedModeAndLeavesNoTemporary) {
    TempDir dir;
    fs::path file = dir / "session.json";
    ferry::writeFileAtomic(file, "old", 0600);
    ferry::writeFileAtomic(file, "new content", 0600);
    EXPECT_EQ(ferry::readFile(file), "new content");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ferry::listFolder(dir.path()).size(), 1u);
}

TEST(Files, CreateFoldersAppliesModeToNewFolders) {
    TempDir dir;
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
        EXPECT_STREQ(e.what(), "Couldn't open missing.SCTimeline: No such file or directory");
    }
    EXPECT_THROW(ferry::readFile(dir.path()), ferry::FileError);
}

TEST(Files, ReadAtReadsExactRangesAndShortAtTheEnd) {
    TempDir dir;
    ferry::test::writeFile(dir / "f", "0123456789");
    ferry::InputFile f(dir / "f");
    EXPECT_EQ(f.length(), 10u);
    EXPECT_EQ(f.readAt(3, 4), "3456");
    EXPECT_EQ(f.readAt(8, 10), "89");
    EXPECT_EQ(f.readAt(100, 4), "");
}

TEST(Settings, NativeStoreKeepsPathKeysAndBytesAcrossInstances) {
    TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    std::string key = "xmlVideos./Users/me/Games/HudlUpload-NZ 240315.xml";
    std::string bytes = std::string("[{\"path\":\"a\"}]\0\xff", 17);
    {
        ferry::NativeSettings store;
        store.setValue(key, bytes);
        store.setValue("folder.blues", "/x");
    }
    ferry::NativeSettings again;
    EXPECT_EQ(again.value(key), bytes);
    EXPECT_EQ(again.value("xmlVideos./Users/me/Games"), std::nullopt);
    again.remove(key);
    EXPECT_EQ(ferry::NativeSettings().value(key), std::nullopt);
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
