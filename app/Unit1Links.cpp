#include "Unit1.h"

// External links and the About window.

void TForm1::Button1Click() {}

void TForm1::Button2Click() {}

void TForm1::Button4Click() {}

void TForm1::Button5Click() {}

void TForm1::Button6Click() {}

void TForm1::Button7Click() {}

void TForm1::Button8Click() {}

void TForm1::MenuItem22Click() {}

void TForm1::MenuItem24Click() {}

void TForm1::MenuItem28Click() {}

void TForm1::MenuItem30Click() {}

void TForm1::MenuItem31Click() {}

void TForm1::MenuItem33Click() {}

void TForm1::MenuItem34Click() {}

void TForm1::MenuItem36Click() {}

void TForm1::MenuItem9Click() {}
