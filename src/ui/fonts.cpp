#include "ui/fonts.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QtGlobal>

namespace halvex::ui {

QString standin_icon_font_path() {
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("fonts/halvex-icons.ttf"));
}

void install_fonts() {
    // Substitutes are only used when "Segoe UI" itself is missing, so Windows keeps its font.
    if (!QFont::substitutes(QStringLiteral("Segoe UI")).contains(QStringLiteral("Noto Sans"))) {
        QFont::insertSubstitution(QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans"));
    }
    if (QFontDatabase::families().contains(STANDIN_ICON_FAMILY)) {
        return;
    }
    const QString path = standin_icon_font_path();
    if (!QFile::exists(path)) {
        return; // Windows, or a build without the stand-in: the Windows families serve.
    }
    if (QFontDatabase::addApplicationFont(path) < 0) {
        qWarning("cannot load the icon font %s", qUtf8Printable(path));
    }
}

} // namespace halvex::ui
