/*
 * Turns the command line into the path of one start picture: the parser handles the options, and
 * StartPicturePath() reduces what is left to an absolute path.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

QString ProcessCommandLine(const QCoreApplication& application)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Names the film a screenshot comes from."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("picture"),
                                 QStringLiteral("A picture (JPEG, PNG, BMP or GIF) to search for at start."),
                                 QStringLiteral("[picture]"));
    parser.process(application);
    return StartPicturePath(parser.positionalArguments());
}

QString StartPicturePath(const QStringList& positionalArguments)
{
    if (positionalArguments.isEmpty())
        return {};
    const QString& argument = positionalArguments.first();
    const QUrl url(argument);
    const QString path = url.isLocalFile() ? url.toLocalFile() : argument;
    return path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}
