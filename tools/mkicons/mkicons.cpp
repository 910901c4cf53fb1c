// Writes the program's icon into a desktop icon theme folder: OUT/<n>x<n>/apps/NAME.png for every
// size the desktop asks for, drawn by the program's own icon code.
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

#include "ui/widgets/buttonbitmaps.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: mkicons OUTPUT-FOLDER NAME\n", stderr);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        const QString file = QStringLiteral("%1/%2.png").arg(folder, name);
        if (!QDir().mkpath(folder) || !DrawAppIcon(size).save(file, "PNG")) {
            std::fprintf(stderr, "mkicons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
