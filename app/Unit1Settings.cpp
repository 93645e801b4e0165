#include "Unit1.h"

// Settings file, statistics and the interface language.

void TForm1::ShowStatusBarExecute() {}

void TForm1::ReadINIFileExecute() {}

void TForm1::WriteINIFileExecute() {}

void TForm1::MenuItem25Click() {}

void TForm1::MenuItem6Click() {}

void TForm1::MenuItem7Click() {}
