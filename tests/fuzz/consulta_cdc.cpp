// The answer to a query by CDC, read strictly. The first line is the batch
// status and code ("1 100"); each further line is one entry of the
// service's list. The verdict is known only with an entry of the service
// for that very CDC (its receipt is that entry), never received only on
// code 420, no answer only when the service was not reached.
#include <stdio.h>

#include <string>

#include <nlohmann/json.hpp>

#include "documents/documento_recibo.h"
#include "documents/item_retorno.h"
#include "foundation/fila.h"
#include "fuzz_suporte.h"
#include "service/consulta_cdc.h"

namespace {

const char* const CDC = "01800695631001001000000122026121411111111119";

class Respondido : public GerenteComunica {
public:
    Respondido(int status, int codigo) {
        statusLote = status;
        codigoLote = codigo;
    }
    int executa(bool) override { return codigoLote; }
    void setGeradorNumeroRandomico(int (*)()) override {}
    void entrada(const std::string& texto) {
        std::string t = texto;
        DocumentoRecibo* r = new DocumentoRecibo();
        r->carregaDados(&t[0]);
        listaRetorno->put(new ItemRetorno(r, 0, nullptr));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const std::string texto = comoTexto(dados, tamanho);
    size_t fim = texto.find('\n');
    int status = 0, codigo = 0;
    sscanf(texto.substr(0, fim).c_str(), "%d %d", &status, &codigo);
    Respondido com(status, codigo);
    while (fim != std::string::npos) {
        size_t proximo = texto.find('\n', fim + 1);
        com.entrada(texto.substr(fim + 1, proximo == std::string::npos ? std::string::npos : proximo - fim - 1));
        fim = proximo;
    }
    SituacaoChave s = leSituacaoCDC(&com, CDC);
    EXIGE((s.resultado == SituacaoChave::FALHOU) == (status == GerenteComunica::STATUS_OFFLINE));
    if (s.resultado == SituacaoChave::DESCONHECIDA) EXIGE(codigo == 420);
    if (s.resultado == SituacaoChave::CONHECIDA) {
        EXIGE(status == GerenteComunica::STATUS_PROCESSADO && codigo != 420);
        nlohmann::json e = nlohmann::json::parse(s.recibo, nullptr, false);
        EXIGE(e.is_object() && e.contains("NumCDC") && e["NumCDC"] == CDC);
        EXIGE(e.contains("CodEstadoDocumento") && e["CodEstadoDocumento"] != "99");
    }
    return 0;
}
