// SPDX-License-Identifier: MIT
#pragma once

// The messages kept for a console (messages_to_standard_error) reach it, as UTF-16, before
// the process ends; nothing where none were kept. standard_streams_win32.cpp keeps them,
// and ends the run's last word there whichever way the run ends.
void show_messages_on_console();
