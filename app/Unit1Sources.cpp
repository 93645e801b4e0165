#include "Unit1.h"

// Folder stepping, samples and the screen list.

void TForm1::PreviousImageExecute() {}

void TForm1::NextImageExecute() {}

void TForm1::Button9Click() {}

void TForm1::Button10Click() {}

void TForm1::MenuItem38Click() {}

void TForm1::DownloadSampleExecute() {}

void TForm1::NetHTTPRequest2RequestCompleted() {}

void TForm1::Button3Click() {}
