#ifndef KOVRENA_SERVICE_RESPOSTAS_CONSULTA_H
#define KOVRENA_SERVICE_RESPOSTAS_CONSULTA_H

#include <time.h>

// The small XML answers of the query exports. Heap texts, the caller frees
// them; NULL when nothing usable came in.

// <DataHoraUF><dhDataHora>text as received</dhDataHora><cUF>%02d</cUF></DataHoraUF>
char* xmlDataHoraUF(const char* dataHora, int cUF);

// <DataValidadeCertificado><DataValidade>ddmmyyyyhhmm</DataValidade>
// <DiasRestantes>whole days from agora to the expiry</DiasRestantes>
// </DataValidadeCertificado> for the certificate's stored expiry moment
// ("yyyy-mm-ddThh:mm:ss-00:00"); the days are 0 once it has passed or when
// the text cannot be read. NULL unless the moment has 25 characters.
char* xmlDataValidadeCertificado(const char* momento, time_t agora);

#endif
