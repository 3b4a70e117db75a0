/*
 * Gathers scenes through static registrars before main() runs, then lets each scene turn its
 * widgets into PNG files; shoot() ends in save(), which counts a picture only once it is written.
 */
#include "gallery.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <stdexcept>
#include <utility>

namespace halvex::gallery {

Shooter::Shooter(QDir out) : out_(std::move(out)) {}

void Shooter::shoot(QWidget& widget, const QString& name, QSize size) {
    // A default QSize is invalid, so the size hint applies, raised to at least 16 by 16 in case
    // the hint is empty.
    widget.resize(size.isValid() ? size : widget.sizeHint().expandedTo(QSize(16, 16)));
    widget.show();
    // Let layouts, queued signals and deferred paints settle before grabbing.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 50) {
        QApplication::processEvents();
    }
    save(widget.grab(), name);
    widget.hide();
}

void Shooter::save(const QPixmap& pixmap, const QString& name) {
    const QString path = out_.filePath(name + QStringLiteral(".png"));
    if (!pixmap.save(path, "PNG")) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    ++written_;
}

std::vector<NamedScene>& scenes() {
    // Created on the first call, so registrars in other source files can use it whatever their
    // initialisation order.
    static std::vector<NamedScene> all;
    return all;
}

Registrar::Registrar(const char* area, Scene scene) {
    scenes().push_back({area, std::move(scene)});
}

} // namespace halvex::gallery
