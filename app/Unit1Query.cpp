#include "Unit1.h"

// Opening a screenshot, the search query and its answer.

void TForm1::MenuItem2Click() {}

void TForm1::SendQueryExecute() {}

void TForm1::NetHTTPRequest1RequestCompleted() {}
