// The stand-in's upload interface: sizes, multipart uploads and what it refuses.
#include "service_support.hpp"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace ferry::test {
namespace {

// Gives the digest in lower-case hex, the form in which the service reports etags. Each byte
// becomes two digits, high half first: 0x3a gives '3' from the shift and 'a' from the mask.
std::string md5(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Binary mode keeps the bytes unchanged on every platform. A file that cannot be opened gives an
// empty string, not an error.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Makes repeatable test data in which misplaced blocks show. i * 31 alone would repeat every 256
// bytes; i >> 12 adds one more for every 4096 bytes, so byte 4096 is seed + 1 where byte 0 is
// seed.
std::string pattern(std::size_t size, char seed) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 31 + (i >> 12));
    return data;
}

// Wraps the steps of a multipart upload: start gives an id, part sends numbered pieces under that
// id, and complete lists the pieces that make up the object. All three must use the same key,
// since an id is only accepted together with the key it was started for.
class UploadTest : public ServiceTest {
  protected:
    void SetUp() override { token = signIn()["access_token"]; }

    // The key is put into the query unescaped, so callers must pass one that needs no escaping or
    // is escaped already.
    std::string target(const std::string& key) { return "team=blues-1xv&key=" + key; }
    std::string start(const std::string& key) {
        Reply r = upload("start", target(key), token);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json()["uploadId"];
    }
    // The last argument sends the bytes as application/octet-stream instead of JSON.
    Reply part(const std::string& key, const std::string& id, int n, const std::string& bytes) {
        return upload("part", target(key) + "&uploadId=" + id + "&part=" + std::to_string(n), token,
                      bytes, true);
    }
    Reply complete(const std::string& key, const std::string& id, const Json& parts) {
        return upload("complete", target(key) + "&uploadId=" + id, token,
                      Json{{"parts", parts}}.dump());
    }
    // The team's folder comes before the key, and the keys here mostly start with the team's slug
    // themselves, so "blues-1xv/g1/big.mp4" lies under objects/blues-1xv/blues-1xv/g1.
    std::filesystem::path object(const std::string& key) {
        return service->dataDir() / "objects" / "blues-1xv" / key;
    }

    std::string token;
};

TEST_F(UploadTest, SizeAnswersOkWithoutSizeUntilTheObjectExists) {
    const std::string key = "blues-1xv/g1/Stream1.mp4";
    Reply missing = upload("size", target(key), token);
    EXPECT_EQ(missing.status, 200);
    // An object that does not exist is answered with 200 and an empty JSON object, so callers must
    // look for the "size" member and not at the status.
    EXPECT_EQ(missing.json(), Json::object());

    std::string id = start(key);
    Reply p = part(key, id, 1, "hello");
    ASSERT_EQ(p.status, 200) << p.body;
    // An upload in progress is not an object yet.
    EXPECT_EQ(upload("size", target(key), token).json(), Json::object());
    ASSERT_EQ(complete(key, id, {{{"partNumber", 1}, {"etag", p.json()["etag"]}}}).status, 200);
    EXPECT_EQ(upload("size", target(key), token).json(), Json::parse(R"({"size":5})"));
}

TEST_F(UploadTest, PartsAreJoinedInTheirOrderAndThenDeleted) {
    const std::string key = "blues-1xv/g1/Stream2_1.mp4";
    std::string id = start(key);
    // The sizes are 3 MiB, 1 MiB and one byte, with different seeds, so parts joined in the wrong
    // order cannot give the expected contents.
    std::string one = pattern(3 << 20, 'a'), two = pattern(1 << 20, 'b'), three = "x";
    // Sent out of order; a part sent again replaces the first copy.
    Reply r3 = part(key, id, 3, three);
    // This reply is overwritten when part 1 is sent again. Completing with the later etag must
    // then use the later bytes.
    Reply r1 = part(key, id, 1, "wrong bytes");
    Reply r2 = part(key, id, 2, two);
    r1 = part(key, id, 1, one);
    for (const Reply* r : {&r1, &r2, &r3}) ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r1.json(), (Json{{"etag", md5(one)}, {"partNumber", 1}}));
    EXPECT_EQ(r3.json()["partNumber"], 3);

    Json parts = Json::array();
    // The list goes by part number, not by the order of sending, because complete refuses a
    // descending list.
    for (const Reply* r : {&r1, &r2, &r3})
        parts.push_back({{"partNumber", r->json()["partNumber"]}, {"etag", r->json()["etag"]}});
    Reply done = complete(key, id, parts);
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(contents(object(key)), one + two + three);
    // Finishing must clear both the stored parts on disk and the entry in the service's state.
    EXPECT_FALSE(std::filesystem::exists(service->dataDir() / "uploads" / id));
    EXPECT_EQ(stateJson()["uploads"], Json::array());
    EXPECT_EQ(complete(key, id, parts).status, 404);  // the upload is finished
}

TEST_F(UploadTest, AnEmptyFileIsOneEmptyPart) {
    const std::string key = "blues-1xv/g1/empty.mp4";
    std::string id = start(key);
    // Even an empty file needs one part, because complete refuses an empty list.
    Reply p = part(key, id, 1, "");
    ASSERT_EQ(p.status, 200) << p.body;
    EXPECT_EQ(p.json()["etag"], md5(""));
    ASSERT_EQ(complete(key, id, {{{"partNumber", 1}, {"etag", p.json()["etag"]}}}).status, 200);
    EXPECT_EQ(upload("size", target(key), token).json(), Json::parse(R"({"size":0})"));
}

TEST_F(UploadTest, AFullSizePartIsStoredWhole) {
    const std::string key = "blues-1xv/g1/big.mp4";
    std::string id = start(key);
    // 50331648 bytes are 48 MiB. The one-byte part that follows brings the object to 50331649.
    std::string big = pattern(50331648, 'q');
    Reply p = part(key, id, 1, big);
    ASSERT_EQ(p.status, 200) << p.body;
    EXPECT_EQ(p.json()["etag"], md5(big));
    Reply last = part(key, id, 2, "z");
    ASSERT_EQ(complete(key, id,
                       {{{"partNumber", 1}, {"etag", md5(big)}},
                        {{"partNumber", 2}, {"etag", last.json()["etag"]}}})
                  .status,
              200);
    EXPECT_EQ(std::filesystem::file_size(object(key)), 50331649u);
}

TEST_F(UploadTest, PartsSentAtOnceAreAllKept) {
    const std::string key = "blues-1xv/g1/parallel.mp4";
    std::string id = start(key);
    std::vector<std::string> bytes;
    // Sizes run from 700001 to 700006 and seeds from 'b' to 'g', so no two parts are alike and a
    // mix-up changes the joined file.
    for (int n = 1; n <= 6; ++n) bytes.push_back(pattern(700000 + n, static_cast<char>('a' + n)));
    // The replies get their full size before the threads start. Each thread writes only its own
    // element, so no lock is needed as long as neither vector is resized while they run.
    std::vector<Reply> replies(bytes.size());
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // i is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference.
        senders.emplace_back(
            [&, i] { replies[i] = part(key, id, static_cast<int>(i + 1), bytes[i]); });
    }
    // All threads are joined before the first ASSERT below. An early return with a thread still
    // joinable would end the whole test program.
    for (std::thread& t : senders) t.join();
    Json parts = Json::array();
    std::string whole;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(replies[i].status, 200) << replies[i].body;
        parts.push_back({{"partNumber", i + 1}, {"etag", replies[i].json()["etag"]}});
        whole += bytes[i];
    }
    // This has to be read before complete, which removes the upload from the state.
    EXPECT_EQ(stateJson()["uploads"][0]["parts"].size(), bytes.size());
    ASSERT_EQ(complete(key, id, parts).status, 200);
    EXPECT_EQ(contents(object(key)), whole);
}

TEST_F(UploadTest, CompleteChecksTheListedParts) {
    const std::string key = "blues-1xv/g1/check.mp4";
    std::string id = start(key);
    std::string etag1 = part(key, id, 1, "one").json()["etag"];
    std::string etag2 = part(key, id, 2, "two").json()["etag"];
    struct Case {
        const char* name;
        Json parts;
        int status;
    };
    // Only parts 1 and 2 are ever sent. Each list breaks one of the rules: etags must match the
    // stored parts, numbers must be integers that start at 1 and ascend, and at least one part
    // must be listed.
    std::vector<Case> cases{
        {"wrong etag", {{{"partNumber", 1}, {"etag", etag2}}}, 400},
        {"part never sent",
         {{{"partNumber", 1}, {"etag", etag1}}, {{"partNumber", 3}, {"etag", etag2}}},
         400},
        {"first part missing", {{{"partNumber", 2}, {"etag", etag2}}}, 400},
        {"part in between missing",
         {{{"partNumber", 1}, {"etag", etag1}}, {{"partNumber", 3}, {"etag", "abc"}}},
         400},
        {"descending",
         {{{"partNumber", 2}, {"etag", etag2}}, {{"partNumber", 1}, {"etag", etag1}}},
         400},
        {"number as text", {{{"partNumber", "1"}, {"etag", etag1}}}, 400},
        {"no parts", Json::array(), 400},
    };
    for (const Case& c : cases) {
        Reply r = complete(key, id, c.parts);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_TRUE(r.json()["error"].is_string()) << c.name << ": " << r.body;
    }
    // The refused attempts neither create an object nor use up the upload: the same id is still
    // completed at the end.
    EXPECT_FALSE(std::filesystem::exists(object(key)));
    EXPECT_EQ(complete(key, "no-such-upload", {{{"partNumber", 1}, {"etag", etag1}}}).status, 404);
    // Another key cannot finish this upload.
    EXPECT_EQ(complete("blues-1xv/other.mp4", id, {{{"partNumber", 1}, {"etag", etag1}}}).status,
              404);
    EXPECT_EQ(complete(key, id, {{{"partNumber", 2}, {"etag", etag2}}}).json()["error"],
              "Part 1 is missing.");
    // Only the parts listed make the object: a part sent after them is left out.
    ASSERT_EQ(complete(key, id, {{{"partNumber", 1}, {"etag", etag1}}}).status, 200);
    EXPECT_EQ(contents(object(key)), "one");
}

TEST_F(UploadTest, RefusesOtherTeamsBadKeysAndMissingTokens) {
    struct Case {
        std::string query;
        std::string token;
        int status;
    };
    // The escaped keys decode to an absolute path, a backslash and a line break. An empty key and
    // a missing one are refused alike. Team and token errors have their own statuses, 403 and 401,
    // while a bad key is 400.
    std::vector<Case> cases{
        {"team=reds-1xv&key=a.mp4", token, 403},   // a team of another organisation
        {"team=blues-u18&key=a.mp4", token, 403},  // seen but not edited
        {"team=nowhere&key=a.mp4", token, 403},
        {"team=blues-1xv&key=../a.mp4", token, 400},
        {"team=blues-1xv&key=a/../../b", token, 400},
        {"team=blues-1xv&key=%2Fetc%2Fpasswd", token, 400},
        {"team=blues-1xv&key=a//b", token, 400},
        {"team=blues-1xv&key=a/./b", token, 400},
        {"team=blues-1xv&key=a%5Cb", token, 400},
        {"team=blues-1xv&key=a%0Ab", token, 400},
        {"team=blues-1xv&key=", token, 400},
        {"team=blues-1xv", token, 400},
        {"team=blues-1xv&key=a.mp4", "", 401},
        {"team=blues-1xv&key=a.mp4", "forged", 401},
    };
    for (const char* operation : {"size", "start"}) {
        for (const Case& c : cases) {
            Reply r = upload(operation, c.query, c.token);
            EXPECT_EQ(r.status, c.status) << operation << " " << c.query;
            EXPECT_TRUE(r.json()["error"].is_string()) << r.body;
        }
    }
    // Half of the requests above were "start", and none of them may have opened an upload.
    EXPECT_EQ(stateJson()["uploads"], Json::array());

    // A part for an upload of another key, or with a bad number, is refused and not stored.
    std::string id = start("blues-1xv/a.mp4");
    EXPECT_EQ(part("blues-1xv/b.mp4", id, 1, "x").status, 404);
    // The upload and its key are right here, so the 400 comes from the part number alone.
    for (int bad : {0, 10001}) EXPECT_EQ(part("blues-1xv/a.mp4", id, bad, "x").status, 400);
    EXPECT_EQ(stateJson()["parts_received"], 0);
}

}  // namespace
}  // namespace ferry::test
