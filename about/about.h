// The configure entry: the About box.
#pragma once

#include "plugin/vis.h"

void showAbout(VisModule* module);
INT_PTR CALLBACK aboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
