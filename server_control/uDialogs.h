// The two message boxes of the server-control code, shown through the platform's
// message box (the host's handler inside the installer).
#pragma once

#include "rtl/ustring.h"

// Caption of both boxes; the program sets it once at start-up.
String ApplicationTitle();
void SetApplicationTitle(const String& title);

// Error icon, OK button.
void ShowErrorMessage(const String& text);
// Question icon, Yes and No; answers the button pressed (Yes is 6).
int AskYesNo(const String& text);
