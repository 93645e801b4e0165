/*
 * Holds the wording of upload errors in English and Russian and builds the exception that carries
 * them. A key of UploadError indexes the table directly, and filled puts the values into the row's
 * text. UploadRefusal stores the key, the optional reason and the values, not just a finished
 * sentence, so the same refusal can be worded again in another language after it is caught. The
 * message passed to RequestError is the English one.
 */
#include "UploadErrors.h"

#include <array>
#include <string_view>
#include <utility>

namespace hm::service {
namespace {

// One row of the table: a key with its text in both languages. The pointers refer to string
// literals, so nothing here owns memory.
struct Texts
{
    // Not used to look a row up; it is there for the compile-time check of the row's position.
    UploadError error;
    const char* english;
    const char* russian;
};

// Rows must stand in the order of the enum, since lookup is by position. Values go into the holes
// from left to right in either language, so a translation has to keep the order of the English
// holes: in PixelsRefused both take width, height, then bytes. Reason rows are fragments without a
// capital or a full stop, because they are put after the colon of an outer sentence such as
// PictureDamaged. The Russian reasons also agree in gender with what they describe, "её" for the
// picture or form and "его" for the address.
constexpr std::array kTexts = std::to_array<Texts>({
    {UploadError::TopOutOfRange, "top must be a whole number from 1 to {}.", "top — целое число от 1 до {}."},
    {UploadError::LanguageUnknown, "lang must be en or ru.", "lang — en или ru."},
    {UploadError::FormWithoutImage, "The form has no \"image\" field.", "В форме нет поля \"image\"."},
    {UploadError::TypeNotPicture,
     "Send the picture as image/jpeg, image/png, image/webp, image/bmp or image/gif, or as the "
     "\"image\" field of multipart/form-data.",
     "Пришлите картинку как image/jpeg, image/png, image/webp, image/bmp или image/gif либо полем \"image\" "
     "формы multipart/form-data."},
    {UploadError::UploadEmpty, "The upload is empty.", "Загрузка пуста."},
    {UploadError::LibraryEmpty, "The library is loading or empty; try again later.",
     "Библиотека загружается или пуста; попробуйте позже."},
    {UploadError::FetchingOff,
     "This service does not fetch pictures from addresses; send the picture itself.",
     "Этот сервис не загружает картинки по адресам; пришлите саму картинку."},
    {UploadError::PictureTooLarge, "The picture is larger than {} bytes.", "Картинка больше {} байт."},
    {UploadError::FetchedTooLarge, "The picture at the address is larger than {} bytes.",
     "Картинка по адресу больше {} байт."},
    {UploadError::BodyTooLarge, "The request's body is larger than {} bytes.",
     "Тело запроса больше {} байт."},
    {UploadError::Busy, "The service is busy with other pictures; try again in a second.",
     "Сервис занят другими картинками; попробуйте через секунду."},
    {UploadError::SearchFailed, "The search service failed; please try again later.",
     "Сбой сервиса поиска; попробуйте позже."},
    {UploadError::TooManySearches, "Too many searches from your address; try again in {} s.",
     "Слишком много поисков с вашего адреса; попробуйте через {} с."},
    {UploadError::NotAPicture, "The upload is not a picture: JPEG, PNG, WebP, BMP and GIF are read.",
     "Загрузка — не картинка: читаются JPEG, PNG, WebP, BMP и GIF."},
    {UploadError::SidesTooSmall,
     "The picture is too small: it is {} x {} pixels, and its shorter side needs {} at least.",
     "Картинка слишком мала: в ней {} x {} пикселей, а её меньшей стороне нужно не меньше {}."},
    {UploadError::DescribedTooSmall,
     "The picture is too small: its shorter side is {} pixels, and at least {} are needed.",
     "Картинка слишком мала: её меньшая сторона — {} пикселей, а нужно не меньше {}."},
    {UploadError::SidesTooLarge,
     "The picture is too large: it is {} x {} pixels; pictures up to {} pixels a side are read.",
     "Картинка слишком велика: в ней {} x {} пикселей; читаются картинки до {} пикселей по стороне."},
    {UploadError::PixelsRefused,
     "The picture is refused: its header says {} x {} pixels, more than a file of {} bytes is read as.",
     "Картинка отклонена: её заголовок говорит о {} x {} пикселях, больше, чем читается из файла в {} байт."},
    {UploadError::NoPixels, "The picture has no pixels.", "В картинке нет пикселей."},
    {UploadError::PictureDamaged, "The picture is damaged: {}.", "Картинка повреждена: {}."},
    {UploadError::PictureUndecodable, "The picture cannot be decoded: {}.",
     "Картинку не удаётся декодировать: {}."},
    {UploadError::PictureUnfetchable, "The picture cannot be fetched: {}.",
     "Картинку не удаётся получить по адресу: {}."},
    {UploadError::FormUnreadable, "The form cannot be read: {}.", "Форму не удаётся прочитать: {}."},

    {UploadError::MarkersEnd, "its markers end before its picture data",
     "её маркеры кончаются раньше данных картинки"},
    {UploadError::EndsBeforePicture, "it ends before its picture data",
     "она кончается раньше данных картинки"},
    {UploadError::SegmentTooLong, "a segment is longer than the file", "сегмент длиннее файла"},
    {UploadError::FrameHeaderShort, "its frame header is too short", "заголовок её кадра слишком короткий"},
    {UploadError::NoFrameHeader, "it has no frame header before its picture data",
     "перед данными картинки нет заголовка кадра"},
    {UploadError::NoEndMarker, "it ends before its end marker", "она кончается раньше маркера конца"},
    {UploadError::NoLastChunk, "it ends before its last chunk", "она кончается раньше последнего блока"},
    {UploadError::ChunkTooLong, "a chunk is longer than the file", "блок длиннее файла"},
    {UploadError::NoHeaderChunk, "it does not start with its header chunk",
     "она не начинается с блока заголовка"},
    {UploadError::EndsInBlock, "it ends inside a block", "она кончается посреди блока"},
    {UploadError::EndsInHeader, "it ends inside its header", "она кончается посреди заголовка"},
    {UploadError::NoTrailer, "it ends before its trailer", "она кончается раньше завершающего байта"},
    {UploadError::EndsInImageDescriptor, "it ends inside an image descriptor",
     "она кончается посреди описания изображения"},
    {UploadError::UnknownBlock, "it holds a block of an unknown kind", "в ней блок неизвестного вида"},
    {UploadError::NoImage, "it holds no image", "в ней нет изображения"},
    {UploadError::HeaderSizeUnknown, "its header is of an unknown size", "её заголовок неизвестного размера"},
    {UploadError::WidthNotPositive, "its width is not positive", "её ширина не положительна"},
    {UploadError::PixelsPastEnd, "its pixels start past the end of the file",
     "её пиксели начинаются за концом файла"},
    {UploadError::NoLastRow, "it ends before its last row of pixels",
     "она кончается раньше последней строки пикселей"},
    {UploadError::ShorterThanHeader, "it is shorter than its header says",
     "она короче, чем сказано в её заголовке"},
    {UploadError::NoStartCode, "its frame has no start code", "у её кадра нет стартового кода"},
    {UploadError::NoLosslessSignature, "its lossless frame has no signature",
     "у её кадра без потерь нет подписи"},
    {UploadError::NoKnownFrame, "it holds no frame of a known kind", "в ней нет кадра известного вида"},
    {UploadError::NoSize, "its header gives it no size", "её заголовок не даёт размера"},

    {UploadError::NoDecoder, "this service is built without its decoder", "сервис собран без её декодера"},
    {UploadError::DecoderNotOpened, "its decoder cannot be opened", "её декодер не открывается"},
    {UploadError::DataDamaged, "its data is damaged", "её данные повреждены"},
    {UploadError::PartDamaged, "part of its data is damaged", "часть её данных повреждена"},
    {UploadError::PixelFormatUnread, "its pixel format is not read", "её формат пикселей не читается"},
    {UploadError::SizesDisagree, "its header and its data disagree on its size",
     "её заголовок и данные расходятся в размере"},

    {UploadError::NoBoundary, "its type names no boundary", "в её типе нет границы"},
    {UploadError::BoundaryMissing, "its boundary is not in it", "её границы в ней нет"},
    {UploadError::NoNewLineAfterBoundary, "a boundary line is not followed by a new line",
     "после строки границы нет новой строки"},
    {UploadError::PartHeadUnended, "a part's head does not end", "заголовок части не кончается"},
    {UploadError::PartUnended, "a part does not end with the boundary", "часть не кончается границей"},

    {UploadError::AddressNotFetched, "only an http or https address of a named or numbered host is fetched",
     "загружаются только адреса http или https с именем или номером хоста"},
    {UploadError::PortOutOfRange, "its port is out of range", "его порт вне допустимого"},
    {UploadError::HostNotFound, "its host {} is not found", "его хост {} не найден"},
    {UploadError::HostPrivate, "its host {} is on this machine or a private network",
     "его хост {} — на этой машине или в частной сети"},
    {UploadError::HostWithoutAddress, "its host {} has no address", "у его хоста {} нет адреса"},
    {UploadError::TooLong, "it took longer than the time allowed", "это заняло дольше отведённого времени"},
    {UploadError::AddressAnswered, "the address answered {}", "адрес ответил {}"},
    {UploadError::TooManyRedirects, "the address redirects too many times",
     "адрес перенаправляет слишком много раз"},

    {UploadError::Verbatim, "{}", "{}"},
});

// Every key has its row, and a key is its row's index.
constexpr bool everyKeyInItsRow()
{
    // Compares each row's key with its position, so two swapped rows, a doubled row or a gap in
    // the middle gives false.
    for (std::size_t index = 0; index < kTexts.size(); ++index)
        if (static_cast<std::size_t>(kTexts[index].error) != index)
            return false;
    // Rows missing at the end would pass the loop, so the number of rows is also compared with
    // Count, the enumerator that stands for the number of keys.
    return kTexts.size() == static_cast<std::size_t>(UploadError::Count);
}
// Evaluated by the compiler: adding a key without its row, or a row out of order, stops the build
// instead of showing a client the wrong message.
static_assert(everyKeyInItsRow());

// Replaces each "{}" with the next value, from left to right. "it is {} x {} pixels" with 30 and
// 20 becomes "it is 30 x 20 pixels". Values left over are dropped, and holes left over stay in the
// text as "{}".
std::string filled(std::string_view text, const std::vector<std::string>& values)
{
    std::string result;
    for (const std::string& value : values) {
        const std::size_t hole = text.find("{}");
        if (hole == std::string_view::npos)
            break;
        result.append(text.substr(0, hole)).append(value);
        // Cuts off the part already copied together with the two characters of the hole. An
        // inserted value goes only to result and is not searched, so a value that itself contains
        // "{}" comes out unchanged.
        text.remove_prefix(hole + 2);
    }
    // Adds what follows the last filled hole, or the whole text when there are no values.
    return result.append(text);
}

// Words an error with or without a reason, for both the constructors and text(), so the English
// message and a later rendering are put together by the same rules.
std::string said(UploadError error, std::optional<UploadError> reason, const std::vector<std::string>& values,
                 Language language)
{
    // Works from the inside out. The values fill the reason's text, and the finished reason
    // becomes the single value of the outer sentence. PictureUnfetchable with HostNotFound and the
    // value a.b gives "The picture cannot be fetched: its host a.b is not found."; values
    // therefore never reach the holes of the outer sentence directly.
    if (reason)
        return UploadErrorText(error, {UploadErrorText(*reason, values, language)}, language);
    return UploadErrorText(error, values, language);
}

} // namespace

std::string UploadErrorText(UploadError error, const std::vector<std::string>& values, Language language)
{
    const std::size_t index = static_cast<std::size_t>(error);
    // Count and anything above it have no row, so they yield an empty string instead of a read
    // past the table.
    if (index >= kTexts.size())
        return {};
    const Texts& texts = kTexts[index];
    // Any language other than Russian falls back to English.
    return filled(language == Language::Russian ? texts.russian : texts.english, values);
}

// For an error whose sentence is complete by itself; the values fill its own holes. The base class
// is initialised before the members, so said reads values before they are moved into values_.
UploadRefusal::UploadRefusal(int status, UploadError error, std::vector<std::string> values)
    : RequestError(status, said(error, std::nullopt, values, Language::English)), error_(error),
      values_(std::move(values))
{}

// For an outer error that needs a reason. The values belong to the reason, and they are read for
// the base's message before being moved, as in the constructor above.
UploadRefusal::UploadRefusal(int status, UploadError error, UploadError reason,
                             std::vector<std::string> values)
    : RequestError(status, said(error, reason, values, Language::English)), error_(error), reason_(reason),
      values_(std::move(values))
{}

// Builds the sentence anew on each call from the stored key, reason and values, so the handler
// that catches the refusal can choose the language then. In English it gives the same words as the
// message handed to RequestError.
std::string UploadRefusal::text(Language language) const
{
    return said(error_, reason_, values_, language);
}

} // namespace hm::service
