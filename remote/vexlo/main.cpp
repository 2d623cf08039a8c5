// vexlo: the remote printer server. See README.md for accounts, start-up and clients.
#include "remote/vexlo/vexlo_app.h"

int main(int argc, char** argv) { return dl::vexlo::CVexloApp().InitInstance(argc, argv); }
