# HOLLOWMERE_FAST_BUILD: the build of `bash scripts/run`, which compiles its four programs once on
# a fresh clone. The client's files each spent most of their time parsing the same Qt headers;
# here each library family parses them once, in a precompiled header. docs/build-time.md has the
# CPU time before and after.

# Owners of the precompiled headers: empty libraries with the flags of the libraries that reuse
# them (Qt's position-independent code, the project's warnings). GCC takes a precompiled header
# only where every macro it was made with is defined alike: each owner links the fewest Qt
# modules of its users.
set(fast_build_source ${CMAKE_CURRENT_BINARY_DIR}/fast_build_pch.cpp)
file(WRITE ${fast_build_source} "// The owner of a precompiled header.\n")

add_library(hm_pch_core STATIC ${fast_build_source})
target_link_libraries(hm_pch_core PRIVATE Qt6::Core Qt6::Gui Qt6::Network)
target_precompile_headers(hm_pch_core PRIVATE
    <QByteArray> <QCoreApplication> <QDir> <QFileInfo> <QImage> <QList> <QObject> <QString>
    <QStringList> <QUrl> <QNetworkReply> <QSslConfiguration> <optional> <string> <vector>)

add_library(hm_pch_widgets STATIC ${fast_build_source})
target_link_libraries(hm_pch_widgets PRIVATE Qt6::Widgets)
target_precompile_headers(hm_pch_widgets PRIVATE
    <QAction> <QApplication> <QCoreApplication> <QDir> <QEvent> <QGroupBox> <QHBoxLayout> <QImage>
    <QKeyEvent> <QLabel> <QLineEdit> <QMenu> <QPlainTextEdit> <QPushButton> <QScreen> <QString>
    <QTimer> <QUrl> <QVBoxLayout> <QWidget> <QWindow> <memory> <optional> <string> <vector>)
set_target_properties(hm_pch_core hm_pch_widgets PROPERTIES AUTOMOC OFF AUTOUIC OFF)

foreach(target hm_client_core hollowmere-settings)
    target_precompile_headers(${target} REUSE_FROM hm_pch_core)
endforeach()
foreach(target hm_widgets hm_windows hm_pictures hm_app hollowmere)
    target_precompile_headers(${target} REUSE_FROM hm_pch_widgets)
endforeach()

# Each client library as a few large files: the precompiled header is loaded once per batch
# instead of once per file.
set_target_properties(hm_client_core hm_widgets hm_windows hm_pictures hm_app PROPERTIES
    UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
# Files of one library that keep a helper of the same name to themselves.
set_source_files_properties(${PROJECT_SOURCE_DIR}/pictures/RemotePicture.cpp
    ${PROJECT_SOURCE_DIR}/pictures/ScreenGrab.cpp
    DIRECTORY ${PROJECT_SOURCE_DIR}/pictures PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
