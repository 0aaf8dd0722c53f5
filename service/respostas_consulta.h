#ifndef KOVRENA_SERVICE_RESPOSTAS_CONSULTA_H
#define KOVRENA_SERVICE_RESPOSTAS_CONSULTA_H

#include <time.h>

// The small XML answers of the query exports. Heap texts, the caller frees
// them; NULL when nothing usable came in.

// <DataHoraUF><dhDataHora>text as received</dhDataHora><cUF>%02d</cUF></DataHoraUF>
char* xmlDataHoraUF(const char* dataHora, int cUF);

// The certificate's stored expiry moment, "yyyy-mm-ddThh:mm:ss-hh:mm"
// (25 characters, the offset "-00:00" read as UTC), as the instant it
// denotes; false for any other text or a date or time that does not exist.
bool leMomentoValidade(const char* texto, time_t* instante);

// <DataValidadeCertificado><DataValidade>ddmmyyyyhhmm</DataValidade>
// <DiasRestantes>whole days from agora to the expiry, 0 once past</DiasRestantes>
// </DataValidadeCertificado>; NULL unless momento is 25 characters with
// digits in every place DataValidade takes.
char* xmlDataValidadeCertificado(const char* momento, time_t agora);

#endif
