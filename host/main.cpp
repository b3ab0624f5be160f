// The host executable: creates the application object, loads data/app.so beside it, hands it the command
// line and runs the event loop.
#include <QCoreApplication>
#include <QLibrary>
#include <QStringList>

#include <cstdio>

namespace {

using EntryFunction = int (*)(int argc, const char *const *argv);
constexpr int kRunEventLoop = -1;

QString appLibraryPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/data/app.so"); }

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QLibrary library(appLibraryPath());
    if (!library.load()) {
        std::fprintf(stderr, "[Host] cannot load %s: %s\n", qPrintable(appLibraryPath()), qPrintable(library.errorString()));
        return 1;
    }
    const auto entry = reinterpret_cast<EntryFunction>(library.resolve("norvale_app_main"));
    if (!entry) {
        std::fprintf(stderr, "[Host] %s has no entry point\n", qPrintable(appLibraryPath()));
        return 1;
    }
    // Arguments travel as UTF-8, without the program's own path.
    QList<QByteArray> utf8;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (const QString &argument : arguments)
        utf8.append(argument.toUtf8());
    std::vector<const char *> pointers;
    for (const QByteArray &argument : utf8)
        pointers.push_back(argument.constData());
    const int result = entry(static_cast<int>(pointers.size()), pointers.data());
    if (result != kRunEventLoop)
        return result;
    return application.exec();
}
