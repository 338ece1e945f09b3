// Build-time helper: renders an SVG file to a PNG of the SVG's own size (or a square of the size
// given), so the illustrations and icons that must be bitmaps are kept as drawable sources.
// Usage: svgtopng <input.svg> <output.png> [pixels]; exit code 1 on any failure.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool sized = args.size() == 4;
    const int pixels = sized ? args.at(3).toInt(&sized) : 0;
    if ((args.size() != 3 && !sized) || (sized && (pixels < 1 || pixels > 4096))) {
        std::fprintf(stderr, "usage: svgtopng <input.svg> <output.png> [pixels]\n");
        return 1;
    }
    QSvgRenderer renderer(args.at(1));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "svgtopng: cannot read %s\n", qPrintable(args.at(1)));
        return 1;
    }
    QImage image(sized ? QSize(pixels, pixels) : renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    if (!image.save(args.at(2), "PNG")) {
        std::fprintf(stderr, "svgtopng: cannot write %s\n", qPrintable(args.at(2)));
        return 1;
    }
    return 0;
}
