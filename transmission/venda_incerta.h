#ifndef KOVRENA_TRANSMISSION_VENDA_INCERTA_H
#define KOVRENA_TRANSMISSION_VENDA_INCERTA_H

#include <stdint.h>

#include <string>
#include <vector>

// A SAT/MFE sale (or cancellation) at the device, or whose answer was never
// read (no answer, an unreadable one, a call past its deadline) and whose
// session the device could not yet account for: the device may have issued
// its coupon. It is kept in the ledger of numbers (ledger/livro_numeros.h,
// kind LIVRO_CFE, state INCERTO, owned by this process), written durably
// with its session before the device call, and dropped when the call ends
// with a known outcome. Each later sale or cancellation of the same device
// and company (for the command port's: of the command port), and each
// pending-document pass (a company's only), first asks the device for the
// sessions no call of this process holds, whoever wrote them: an issued
// coupon is kept for export and the record goes; a session the device never
// processed (or refused) drops the record; no answer keeps it. A request is
// never matched to a record by its content: the same basket rung again is
// another sale.
//
// Row: CHAVE_SERIE "<SAT|MFE>_<CNPJ>_<environment>_<session>", NUMERO the
// lost call's start in ms (one more when taken), EMISSOR the CNPJ, SERIE
// "SAT" or "MFE", CHAVE_CONSULTA a cancellation's key, DOCUMENTO the record:
// <VendaIncerta><Dispositivo/><CNPJ/><Ambiente/><Sessao/><Inicio/>
// <Dados>sale text in base64</Dados></VendaIncerta>; a cancellation also
// has <Chave/> (the key of the CF-e it cancels) after <Inicio/>. The
// activation code is never written. An older release kept the same record
// as a file "<SAT|MFE>_..._.xml" in the base directory's folder
// "DispositivoIncerto": those are carried into the ledger once, when the
// records are next read.
struct VendaIncerta {
    long long id = 0;          // the record's ledger row (set when read or written)
    std::string dono;          // that row's owner
    std::string dispositivo;   // "SAT" or "MFE"
    std::string cnpj;          // issuer's CNPJ ("" when no company was current)
    int ambiente = 0;
    int sessao = 0;            // as the vendor received it
    int64_t inicio = 0;        // ms since the epoch of the lost call
    std::string dados;         // the sale as sent
    std::string chave;         // a cancellation's CF-e key ("" for a sale)
};

extern const char* const PASTA_VENDAS_INCERTAS;   // "DispositivoIncerto"

// The older release's folder, with its final '/': in the base directory
// (the application directory while none is set).
std::string pastaVendasIncertas();
// Writes the record durably; false when it could not be made durable.
bool gravaVendaIncerta(VendaIncerta& venda);
// The records of one device and company, oldest first; unreadable ones
// (rows or older files) are left alone (and logged).
std::vector<VendaIncerta> vendasIncertas(const char* dispositivo, const std::string& cnpj, int ambiente);
// Those of one device, every company's.
std::vector<VendaIncerta> vendasIncertas(const char* dispositivo);
void apagaVendaIncerta(const VendaIncerta& venda);

#endif
