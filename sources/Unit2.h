#pragma once

#include <QWidget>

#include <functional>

class ScaledPicture;

namespace hm {
struct HttpResult;
}

// The screen list window: the picture of frames that the search service renders for the
// film last found.
class TForm2 : public QWidget
{
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    // Loads the found film's screen list picture. A failure shows "Connection error!" and
    // keeps the picture shown before.
    void LoadScreenlistExecute();
    // Decodes the reply into the picture; throws when it is not a picture.
    void NetHTTPRequest1RequestCompleted(const hm::HttpResult& response);

    // The main window sits above this library, so it installs the address of the film's
    // screen list (it depends on the interface language and the film found).
    using AddressProvider = std::function<QString()>;
    // Returns the one installed before (tests put it back).
    static AddressProvider SetScreenlistUrlProvider(AddressProvider provider);

    ScaledPicture* ImageControl1 = nullptr;
};

extern TForm2* Form2;
