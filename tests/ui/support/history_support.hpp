#pragma once
// Fixtures of the history and settings page tests: a history file with a settable clock, phase
// changes written as the engine writes them, and an answerer for the application's modal
// dialogs.

#include "history_file.hpp"
#include "support/dialog_answerer.hpp"
