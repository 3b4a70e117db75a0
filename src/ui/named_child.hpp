#pragma once
// A page's parts by object name: the tests and the gallery reach a child this way rather than
// through an accessor per widget.

#include <QList>
#include <QObject>
#include <QString>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace halvex::ui {

// The one descendant of `parent` that is a T named `name`; never null. None, or more than one,
// throws std::logic_error naming the part and the parent, so that a part renamed or named twice
// fails plainly instead of handing back a null pointer.
template <class T> T* named_child(const QObject& parent, const QString& name) {
    static_assert(std::is_base_of_v<QObject, T>, "a part is a QObject");
    const QList<T*> found = parent.findChildren<T*>(name);
    if (found.size() != 1) {
        throw std::logic_error(
            (found.isEmpty() ? std::string("no") : std::to_string(found.size())) + " " +
            T::staticMetaObject.className() + " named \"" + name.toStdString() + "\" in " +
            parent.metaObject()->className());
    }
    return found.front();
}

// Names each part as `named_child` finds it: a page's table of its parts, kept in one place.
inline void set_object_names(std::initializer_list<std::pair<QObject*, const char*>> parts) {
    for (const auto& [part, name] : parts) {
        part->setObjectName(QString::fromLatin1(name));
    }
}

} // namespace halvex::ui
