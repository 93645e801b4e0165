// Any bytes as the body of a find, in both languages: the answer is one JSON object of the
// form the client reads, and its status agrees with its error code.
#include "Store.h"
#include "Wire.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

using namespace hm::service;

namespace {

struct Fixture
{
    std::filesystem::path folder;
    std::unique_ptr<Store> store;
    std::unique_ptr<Library> library;

    Fixture()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "hollowmere-fuzz-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        const std::string path = (folder / "library.db").string();
        {
            Store writer(path, Store::Mode::ReadWrite);
            FilmContent content;
            content.film.path = "/v/film.mkv";
            content.film.english.title = "Film";
            content.film.durationMs = 60000;
            content.film.width = 640; // the check places the pictures of a film of a known shape
            content.film.height = 360;
            for (int index = 0; index < 50; ++index) {
                FrameDescriptor frame;
                frame.positionMs = index * 1000;
                frame.columnMask = 0x7FF;
                for (int value = 0; value < kDescriptorBytes; ++value)
                    frame.values[value] =
                        static_cast<std::uint8_t>((index * 31 + value * 57 + value * index % 13) % 256);
                content.frames.push_back(frame);
                // A picture of every frame, so that a find no reading answers reaches the check
                // of the frames found on their pictures.
                FramePicture picture;
                picture.positionMs = frame.positionMs;
                for (std::size_t cell = 0; cell < picture.cells.size(); ++cell)
                    picture.cells[cell] =
                        static_cast<std::uint8_t>((index * 7 + cell * 13 + cell / 64 * 29) % 256);
                content.pictures.push_back(picture);
            }
            writer.saveFilm(content);
        }
        store = std::make_unique<Store>(path, Store::Mode::ReadOnly);
        LibraryOptions options;
        options.refreshInterval = std::chrono::milliseconds(0); // the store never changes here
        library = std::make_unique<Library>(*store, options);
    }
    ~Fixture()
    {
        library.reset();
        store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    for (const Language language : {Language::English, Language::Russian}) {
        std::string json;
        bool malformed = false;
        try {
            json = AnswerFind(*fixture.library, body, language);
        } catch (const MalformedQuery& error) {
            // The reason goes to the client inside the answer: it must still make JSON.
            require(std::string_view(error.what()).size() > 0);
            json = MalformedQueryAnswer(error.what(), language);
            malformed = true;
        }
        const nlohmann::json answer = nlohmann::json::parse(json); // throws, and so fails, on bad JSON
        require(answer.is_object() && answer.at("result").is_boolean());
        if (answer["result"]) {
            require(!malformed && answer.at("video_id").is_number_integer() && answer.at("title") == "Film");
        } else {
            const int code = answer.at("error_code");
            require(answer.at("error_message").is_string());
            require((code == 1 && !malformed) || (code == 2 && malformed));
        }
    }
    return 0;
}
