/*
 * Defines the library's single application object, reached only through TheBriskoApp.
 */
#include "cardterm/brisko_app.h"

namespace {

CBriskoApp g_theApp;

}  // namespace

CBriskoApp& TheBriskoApp() { return g_theApp; }
