/*
 * Runs the built descriptor program through the shell and checks its exit status, standard output
 * and standard error. The fixture writes three pictures into a temporary folder before each test:
 * one plain, one too small and one that does not decode. Tests pass their quoted paths to the
 * runner and compare what comes back with text assembled by hand.
 */
#include "QtPicture.h"

#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace {

struct CliRun
{
    std::string out;
    std::string err;
    int status = -1;
};

// The shell sends stderr to a file because popen gives back only stdout. The status stays -1 if
// the pipe cannot open or the command does not exit normally.
CliRun runCli(const QTemporaryDir& dir, const std::string& arguments)
{
    const std::string errFile = dir.filePath("stderr.txt").toStdString();
    const std::string command = std::string(HOLLOWMERE_DESCRIPTOR_CLI) + " " + arguments + " 2>" + errFile;
    CliRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 4096> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr)
        run.out += chunk.data();
    // Closing waits for the command to end, so the stderr file is complete before it is read.
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (FILE* err = std::fopen(errFile.c_str(), "r")) {
        while (std::fgets(chunk.data(), chunk.size(), err) != nullptr)
            run.err += chunk.data();
        std::fclose(err);
    }
    return run;
}

std::string quoted(const QString& path)
{
    return "'" + path.toStdString() + "'";
}

class DescriptorCli : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QImage grey(640, 480, QImage::Format_RGB32);
        grey.fill(qRgb(128, 128, 128));
        ASSERT_TRUE(grey.save(m_dir.filePath("grey.png")));
        QImage tiny(13, 13, QImage::Format_RGB32);
        tiny.fill(qRgb(1, 2, 3));
        ASSERT_TRUE(tiny.save(m_dir.filePath("tiny.png")));
        QFile broken(m_dir.filePath("broken.jpg"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not a picture");
    }

    // One width class, 12 blocks and 7 rows of 11 cells: 1 + 12 + 77 = 90 values, each followed by
    // a comma. The outer cell of each row is 0 on both sides.
    std::string expectedGrey() const
    {
        std::string row = "0,";
        for (int i = 0; i < 9; ++i)
            row += "128,";
        row += "0,";
        std::string text = "2,";
        for (int i = 0; i < 12; ++i)
            text += "128,";
        for (int i = 0; i < 7; ++i)
            text += row;
        return text;
    }

    QTemporaryDir m_dir;
};

TEST_F(DescriptorCli, PrintsOneLinePerPictureAndNothingElse)
{
    const std::string grey = quoted(m_dir.filePath("grey.png"));
    const CliRun run = runCli(m_dir, grey + " " + grey);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expectedGrey() + "\n" + expectedGrey() + "\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(DescriptorCli, BadPicturesGoToStderrWhileTheOthersStillPrint)
{
    const CliRun run =
        runCli(m_dir, quoted(m_dir.filePath("broken.jpg")) + " " + quoted(m_dir.filePath("grey.png")) + " " +
                          quoted(m_dir.filePath("tiny.png")));
    // One bad picture makes the whole run fail, although the good one between the two bad ones
    // still prints its line.
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out, expectedGrey() + "\n");
    EXPECT_NE(run.err.find("broken.jpg"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("tiny.png"), std::string::npos) << run.err;
}

TEST_F(DescriptorCli, GridSizeOptions)
{
    const CliRun run = runCli(m_dir, quoted(m_dir.filePath("grey.png")) + " --columns 3 --rows 2");
    EXPECT_EQ(run.status, 0) << run.err;
    // Width class, 12 blocks and a 3 x 2 grid.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), ','), 1 + 12 + 6);

    // A refused option must leave stdout empty, even with a good picture on the command line.
    for (const char* bad : {"--columns 1", "--rows 0", "--columns x"}) {
        const CliRun refused = runCli(m_dir, quoted(m_dir.filePath("grey.png")) + " " + bad);
        EXPECT_NE(refused.status, 0) << bad;
        EXPECT_EQ(refused.out, "") << bad;
    }
    EXPECT_NE(runCli(m_dir, "").status, 0);
}

} // namespace
