/*
 * Does nothing at run time; the empty State gives unique_ptr the complete type it needs to create
 * and delete.
 */
#include "app/quit_signal.hpp"

namespace halvex::app {

struct QuitSignal::State {};

QuitSignal::QuitSignal(QObject* parent) : QObject(parent), state_(std::make_unique<State>()) {}

QuitSignal::~QuitSignal() = default;

} // namespace halvex::app
