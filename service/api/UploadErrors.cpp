#include "UploadErrors.h"

#include <regex>
#include <utility>
#include <vector>

namespace hm::service {
namespace {

// The reasons that fill in "The picture is damaged: ...", "cannot be decoded: ..." and the like.
const std::vector<std::pair<std::regex, std::string>>& reasons()
{
    static const std::vector<std::pair<std::regex, std::string>> table = [] {
        const std::vector<std::pair<const char*, const char*>> texts = {
            // the header (PictureHeader)
            {"its markers end before its picture data", "её маркеры кончаются раньше данных картинки"},
            {"it ends before its picture data", "она кончается раньше данных картинки"},
            {"a segment is longer than the file", "сегмент длиннее файла"},
            {"its frame header is too short", "заголовок её кадра слишком короткий"},
            {"it has no frame header before its picture data", "перед данными картинки нет заголовка кадра"},
            {"it ends before its end marker", "она кончается раньше маркера конца"},
            {"it ends before its last chunk", "она кончается раньше последнего блока"},
            {"a chunk is longer than the file", "блок длиннее файла"},
            {"it does not start with its header chunk", "она не начинается с блока заголовка"},
            {"it ends inside a block", "она кончается посреди блока"},
            {"it ends inside its header", "она кончается посреди заголовка"},
            {"it ends before its trailer", "она кончается раньше завершающего байта"},
            {"it ends inside an image descriptor", "она кончается посреди описания изображения"},
            {"it holds a block of an unknown kind", "в ней блок неизвестного вида"},
            {"it holds no image", "в ней нет изображения"},
            {"its header is of an unknown size", "её заголовок неизвестного размера"},
            {"its width is not positive", "её ширина не положительна"},
            {"its pixels start past the end of the file", "её пиксели начинаются за концом файла"},
            {"it ends before its last row of pixels", "она кончается раньше последней строки пикселей"},
            {"it is shorter than its header says", "она короче, чем сказано в её заголовке"},
            {"its frame has no start code", "у её кадра нет стартового кода"},
            {"its lossless frame has no signature", "у её кадра без потерь нет подписи"},
            {"it holds no frame of a known kind", "в ней нет кадра известного вида"},
            {"its header gives it no size", "её заголовок не даёт размера"},
            // the decoder (UploadPicture)
            {"this service is built without its decoder", "сервис собран без её декодера"},
            {"its decoder cannot be opened", "её декодер не открывается"},
            {"its data is damaged", "её данные повреждены"},
            {"part of its data is damaged", "часть её данных повреждена"},
            {"its pixel format is not read", "её формат пикселей не читается"},
            {"its header and its data disagree on its size", "её заголовок и данные расходятся в размере"},
            // a form (Multipart)
            {"its type names no boundary", "в её типе нет границы"},
            {"its boundary is not in it", "её границы в ней нет"},
            {"a boundary line is not followed by a new line", "после строки границы нет новой строки"},
            {"a part's head does not end", "заголовок части не кончается"},
            {"a part does not end with the boundary", "часть не кончается границей"},
            // an address (PictureFetch)
            {"only an http or https address of a named or numbered host is fetched",
             "загружаются только адреса http или https с именем или номером хоста"},
            {"its port is out of range", "его порт вне допустимого"},
            {"its host (.*) is not found", "его хост $1 не найден"},
            {"its host (.*) is on this machine or a private network",
             "его хост $1 — на этой машине или в частной сети"},
            {"its host (.*) has no address", "у его хоста $1 нет адреса"},
            {"it took longer than the time allowed", "это заняло дольше отведённого времени"},
            {"the address answered ([0-9]+)", "адрес ответил $1"},
            {"the address redirects too many times", "адрес перенаправляет слишком много раз"},
        };
        std::vector<std::pair<std::regex, std::string>> compiled;
        for (const auto& [english, russian] : texts)
            compiled.emplace_back(std::regex(english), russian);
        return compiled;
    }();
    return table;
}

std::string reasonIn(const std::string& english)
{
    for (const auto& [pattern, russian] : reasons()) {
        std::smatch match;
        if (std::regex_match(english, match, pattern))
            return match.format(russian);
    }
    return english;
}

// Whole texts; "{}" is the reason of the first group, said again in Russian.
const std::vector<std::pair<std::regex, std::string>>& texts()
{
    static const std::vector<std::pair<std::regex, std::string>> table = [] {
        const std::vector<std::pair<const char*, const char*>> pairs = {
            {R"(top must be a whole number from 1 to ([0-9]+)\.)", "top — целое число от 1 до $1."},
            {R"(lang must be en or ru\.)", "lang — en или ru."},
            {R"(The form has no "image" field\.)", "В форме нет поля \"image\"."},
            {R"(Send the picture as image/jpeg, image/png, image/webp, image/bmp or image/gif, or as the "image" field of multipart/form-data\.)",
             "Пришлите картинку как image/jpeg, image/png, image/webp, image/bmp или image/gif либо полем "
             "\"image\" формы multipart/form-data."},
            {R"(The upload is empty\.)", "Загрузка пуста."},
            {R"(The library is loading or empty; try again later\.)",
             "Библиотека загружается или пуста; попробуйте позже."},
            {R"(This service does not fetch pictures from addresses; send the picture itself\.)",
             "Этот сервис не загружает картинки по адресам; пришлите саму картинку."},
            {R"(The picture is larger than ([0-9]+) bytes\.)", "Картинка больше $1 байт."},
            {R"(The picture at the address is larger than ([0-9]+) bytes\.)",
             "Картинка по адресу больше $1 байт."},
            {R"(The request's body is larger than ([0-9]+) bytes\.)", "Тело запроса больше $1 байт."},
            {R"(The service is busy with other pictures; try again in a second\.)",
             "Сервис занят другими картинками; попробуйте через секунду."},
            {R"(The search service failed; please try again later\.)",
             "Сбой сервиса поиска; попробуйте позже."},
            {R"(Too many searches from your address; try again in ([0-9]+) s\.)",
             "Слишком много поисков с вашего адреса; попробуйте через $1 с."},
            {R"(The upload is not a picture: JPEG, PNG, WebP, BMP and GIF are read\.)",
             "Загрузка — не картинка: читаются JPEG, PNG, WebP, BMP и GIF."},
            {R"(The picture is too small: it is ([0-9]+ x [0-9]+) pixels, and its shorter side needs ([0-9]+) at least\.)",
             "Картинка слишком мала: в ней $1 пикселей, а её меньшей стороне нужно не меньше $2."},
            {R"(The picture is too small: its shorter side is ([0-9]+) pixels, and at least ([0-9]+) are needed\.)",
             "Картинка слишком мала: её меньшая сторона — $1 пикселей, а нужно не меньше $2."},
            {R"(The picture is too large: it is ([0-9]+ x [0-9]+) pixels; pictures up to ([0-9]+) pixels a side are read\.)",
             "Картинка слишком велика: в ней $1 пикселей; читаются картинки до $2 пикселей по стороне."},
            {R"(The picture is refused: its header says ([0-9]+ x [0-9]+) pixels, more than a file of ([0-9]+) bytes is read as\.)",
             "Картинка отклонена: её заголовок говорит о $1 пикселях, больше, чем читается из файла в $2 "
             "байт."},
            {R"(The picture has no pixels\.)", "В картинке нет пикселей."},
            {R"(The picture is damaged: (.*)\.)", "Картинка повреждена: {}."},
            {R"(The picture cannot be decoded: (.*)\.)", "Картинку не удаётся декодировать: {}."},
            {R"(The picture cannot be fetched: (.*)\.)", "Картинку не удаётся получить по адресу: {}."},
            {R"(The form cannot be read: (.*)\.)", "Форму не удаётся прочитать: {}."},
        };
        std::vector<std::pair<std::regex, std::string>> compiled;
        for (const auto& [english, russian] : pairs)
            compiled.emplace_back(std::regex(english), russian);
        return compiled;
    }();
    return table;
}

} // namespace

std::string UploadErrorText(const std::string& english, Language language)
{
    if (language != Language::Russian)
        return english;
    for (const auto& [pattern, russian] : texts()) {
        std::smatch match;
        if (!std::regex_match(english, match, pattern))
            continue;
        std::string said = russian;
        if (const std::size_t hole = said.find("{}"); hole != std::string::npos)
            return said.replace(hole, 2, reasonIn(match[1].str()));
        return match.format(said);
    }
    return english;
}

} // namespace hm::service
