// A Paraguayan event a host hands in (any bytes), checked before it leaves.
// A refusal is a Spanish text a reply can carry (valid UTF-8); an event let
// through is one the checks vouch for: a known type with its group, a
// cancellation's CDC of 44 digits with its check digit, a range in order
// that covers no DE of the ledger (which holds number 7 of the series
// 12345678/001/002 of ruc 80069563).
#include <stddef.h>
#include <stdint.h>

#include <string>

#include <nlohmann/json.hpp>

#include "foundation/digitos.h"
#include "fuzz_suporte.h"
#include "ledger/controle_sequencial.h"
#include "ledger/livro_numeros.h"
#include "service/verificacao_evento.h"

namespace {

const char* const RUC = "80069563";

bool registraDE() {
    LinhaLivro l;
    l.chaveSerie = chaveSerieDE(RUC, "001", "002", "12345678", 2, "");
    l.numero = 7;
    l.tipo = LIVRO_DE;
    l.emissor = RUC;
    l.ambiente = 2;
    l.estado = LIVRO_GRAVADO;
    l.chaveConsulta = std::string(44, '1');
    l.documento = "{}";
    return !l.chaveSerie.empty() && livroGrava(l);
}

long long numero(const nlohmann::json& v) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_string()) {
        const std::string t = v.get<std::string>();
        if (!t.empty() && t.size() <= 12 && t.find_first_not_of("0123456789") == std::string::npos)
            return atoll(t.c_str());
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    static const bool registrado = registraDE();
    EXIGE(registrado);
    nlohmann::json evento = nlohmann::json::parse(comoTexto(dados, tamanho), nullptr, false);
    if (evento.is_discarded() || !evento.is_object()) return 0;
    const std::string recusa = recusaDoEventoPY(evento, RUC, 2);
    if (!recusa.empty()) {
        (void)nlohmann::json(recusa).dump();   // throws on a text that is not UTF-8
        return 0;
    }
    const long long tipo = numero(evento["CodTipoEvento"]);
    EXIGE(tipo == 1 || tipo == 2);
    const nlohmann::json& d = evento["DatosEventoEspecifico"];
    if (tipo == 1) {
        const std::string cdc = d["EventoCancelacion"]["NumCDC"].get<std::string>();
        EXIGE(cdc.size() == 44);
        EXIGE(cdc[43] - '0' == CalcularModulo11(cdc.substr(0, 43).c_str(), 11) % 10);
        return 0;
    }
    const nlohmann::json& g = d["EventoInutilizacion"];
    const long long de = numero(g["NumDocumentoInicial"]), ate = numero(g["NumDocumentoFinal"]);
    EXIGE(1 <= de && de <= ate && ate <= 9999999);
    const bool mesmaSerie = g.value("NumTimbrado", nlohmann::json()) == "12345678" &&
                            g.value("CodEstablecimiento", nlohmann::json()) == "001" &&
                            g.value("CodPuntoExpedicion", nlohmann::json()) == "002" &&
                            (!g.contains("DescSerie") || g["DescSerie"] == "" || g["DescSerie"] == "00");
    EXIGE(!(mesmaSerie && de <= 7 && 7 <= ate));
    return 0;
}
