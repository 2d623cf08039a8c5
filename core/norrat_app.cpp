/*
 * Keeps the current directory, at most 260 characters, as the working folder.
 */
#include "core/norrat_app.h"

#include "platform/fs.h"

void CNorratApp::InitInstance() { m_strFolder = dl::platform::CurrentDirectory(260); }
