// Fuzz target: the service's answers, as the client reads them: team rows, online game
// rows and upload answers (sizes, part answers, completions). One input goes to every reader.
#include <string>

#include "cloud/answers.hpp"
#include "fuzz_input.hpp"
#include "platform/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = ferry::fuzz::bytes(data, size);
    std::optional<ferry::Json> answer;
    try {
        if (!text.empty()) answer = ferry::parseJson(text, "The service's answer");
    } catch (const std::exception&) {
        answer.reset();
    }
    const auto rows = ferry::objectRows(answer);
    std::vector<ferry::Team> teams;
    for (const ferry::Json& row : rows) {
        if (auto team = ferry::teamFromRow(row)) teams.push_back(std::move(*team));
    }
    const std::size_t count = teams.size();
    ferry::sortTeams(teams);
    if (teams.size() != count) std::abort();
    for (const auto& [slug, game] : ferry::onlineGamesFrom(rows)) {
        if (slug != game.slug) std::abort();
    }
    const ferry::Json upload = ferry::uploadAnswer(text);
    if (!upload.is_object()) std::abort();
    // The answer's members go into the resume record and the completion request as they are.
    const ferry::Json copy = upload;
    (void)ferry::jsonData(copy, false);
    for (const auto& [name, value] : upload.items()) {
        if (value.is_structured()) std::abort();  // only plain values are kept
    }
    (void)ferry::confirmsPart(upload);
    const auto stored = ferry::sizeFrom(upload);
    const auto key = ferry::textMember(upload, "key");
    // A completion names its key and size; nothing else may pass for one.
    if (key && stored && *stored >= 0 &&
        !ferry::confirmsCompletion(upload, *key, static_cast<std::uint64_t>(*stored))) {
        std::abort();
    }
    if (ferry::confirmsCompletion(upload, "blues-1xv/g/Stream1.mp4", 4000) &&
        (key != "blues-1xv/g/Stream1.mp4" || stored != 4000)) {
        std::abort();
    }
    (void)ferry::canonicalText(text);
    return 0;
}
