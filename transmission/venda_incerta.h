#ifndef KOVRENA_TRANSMISSION_VENDA_INCERTA_H
#define KOVRENA_TRANSMISSION_VENDA_INCERTA_H

#include <stdint.h>

#include <string>
#include <vector>

// A SAT/MFE sale (or cancellation) whose answer was never read (no answer,
// an unreadable one, a call past its deadline) and whose session the device
// could not yet account for: the device may have issued its coupon. It is
// kept on disk, one file a request, in the base directory's folder
// "DispositivoIncerto", written to a synced temporary and linked to its
// name, so a crash never loses it nor leaves half of it. Each later sale or
// cancellation of the same device and company (for the command port's: of
// the command port), and each pending-document pass (a company's only),
// first asks the device for these sessions: an issued coupon is kept for
// export and the record goes (the same request handed in again gets that
// coupon as its answer); a session the device never processed (or refused)
// drops the record; no answer keeps it. While a record stands, the same
// request is not sent again.
//
// File "<SAT|MFE>_<CNPJ>_<environment>_<session>_<ms>_<n>.xml":
// <VendaIncerta><Dispositivo/><CNPJ/><Ambiente/><Sessao/><Inicio/>
// <Dados>sale text in base64</Dados></VendaIncerta>; a cancellation also
// has <Chave/> (the key of the CF-e it cancels) after <Inicio/>. The
// activation code is never written.
struct VendaIncerta {
    std::string caminho;       // the record's file (set when read or written)
    std::string dispositivo;   // "SAT" or "MFE"
    std::string cnpj;          // issuer's CNPJ ("" when no company was current)
    int ambiente = 0;
    int sessao = 0;            // as the vendor received it
    int64_t inicio = 0;        // ms since the epoch of the lost call
    std::string dados;         // the sale as sent
    std::string chave;         // a cancellation's CF-e key ("" for a sale)
};

extern const char* const PASTA_VENDAS_INCERTAS;   // "DispositivoIncerto"

// The folder, with its final '/': in the base directory (the application
// directory while none is set).
std::string pastaVendasIncertas();
// Writes the record durably; false when it could not be made durable.
bool gravaVendaIncerta(VendaIncerta& venda);
// The records of one device and company, oldest first; unreadable files
// are left alone (and logged).
std::vector<VendaIncerta> vendasIncertas(const char* dispositivo, const std::string& cnpj, int ambiente);
// Those of one device, every company's.
std::vector<VendaIncerta> vendasIncertas(const char* dispositivo);
void apagaVendaIncerta(const VendaIncerta& venda);

#endif
