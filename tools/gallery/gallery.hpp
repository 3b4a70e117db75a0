#pragma once
// The gallery renders the desktop's widgets, dialogs, pages and icons offscreen to PNG files, so
// that the look is reviewed by eye. Each area of the UI adds a scenes_<area>.cpp beside main.cpp
// that registers its scenes with one static Registrar.

#include <QDir>
#include <QPixmap>
#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace halvex::gallery {

// Writes pictures into the output folder; names become "<name>.png".
class Shooter {
public:
    explicit Shooter(QDir out);

    // Lays the widget out at the given size (or its size hint when empty), lets queued work
    // settle, grabs it and writes the picture.
    void shoot(QWidget& widget, const QString& name, QSize size = {});
    void save(const QPixmap& pixmap, const QString& name);

    [[nodiscard]] const QDir& folder() const { return out_; }
    [[nodiscard]] int written() const { return written_; }

private:
    QDir out_;
    int written_ = 0;
};

using Scene = std::function<void(Shooter&)>;

struct Registrar {
    Registrar(const char* area, Scene scene);
};

struct NamedScene {
    const char* area;
    Scene scene;
};

// Every registered scene in registration order.
std::vector<NamedScene>& scenes();

} // namespace halvex::gallery
