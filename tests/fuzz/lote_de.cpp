// A host's batch of DE requests (any bytes), as the batch communicator reads
// it before it leaves: each DE recorded in the ledger of numbers (all of
// them, or none and the batch refused with 999 saying why), and the refused
// batch answered for each DE that has an IdDocumento (one receipt each,
// naming its CDC), or with one error receipt. Held back here, nothing ever
// goes out. An input of odd length is a stored batch.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ambiente_teste.h"
#include "config/estado.h"
#include "documents/documento_geral.h"
#include "foundation/documento_json.h"
#include "fuzz_suporte.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/livro_numeros.h"
#include "service/consulta_cdc.h"
#include "service/documento_generico.h"
#include "service/registro_envio.h"
#include "transmission/comunica_kovrena_json.h"

namespace {

const char* const PASTA = "$BASEDIR/DocPendentes";

// The DescCDC of a batch entry, as the receipt names it; false without an
// IdDocumento object.
bool cdcDaEntrada(const nlohmann::json& e, std::string* cdc) {
    const nlohmann::json* id = e.is_object() ? &e : nullptr;
    if (id && id->contains("EnvioPY")) id = &(*id)["EnvioPY"];
    id = id && id->is_object() && id->contains("IdDocumento") ? &(*id)["IdDocumento"] : nullptr;
    if (!id || !id->is_object()) return false;
    auto m = id->find("DescCDC");
    cdc->clear();
    if (m != id->end() && !m->is_null()) *cdc = m->is_string() ? m->get<std::string>() : m->dump();
    return true;
}

std::vector<LinhaLivro> linhasDE() {
    std::vector<LinhaLivro> linhas;
    EXIGE(livroListaTipo(LIVRO_DE, &linhas));
    return linhas;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    // The configured company a batch goes for (it names none).
    static const bool configurado = geral.config.GravaParametro("RUC", "80069563");
    EXIGE(configurado);
    const std::string pendentes = expandePendentes(PASTA);
    mkdir(pendentes.c_str(), 0700);
    std::string texto = comoTexto(dados, tamanho);
    DocumentoGenerico fabrica;
    std::unique_ptr<DocumentoGeral> lote(fabrica.novoDocumento(&texto[0]));
    EXIGE(lote);
    if (tamanho % 2) lote->origemPendente();
    const bool ehLote = lote->tipo() == DOC_DE_LOTE;
    const nlohmann::json lista = ehLote && DocumentoJSON::aninhamentoAceitavel(lote->dados())
                                     ? nlohmann::json::parse(lote->dados(), nullptr, false)
                                     : nlohmann::json();

    // Recorded as the document manager does just before the batch leaves;
    // then held back, so the batch is answered for as a refused one.
    bool registrado = false;
    ComunicaKovrenaEmissaoLote com;
    com.setAntesDeSair([&](DocumentoGeral* d) {
        std::vector<std::string> registros;
        registrado = registraLoteDE(PASTA, d, &registros);
        std::vector<LinhaLivro> linhas = linhasDE();
        if (!registrado) {
            EXIGE(registros.empty() && linhas.empty());
            EXIGE(d->codigoErro() == 999 && d->mensagemErro() &&
                  strncmp(d->mensagemErro(), "Rechazo: lote de DE no enviado: ", 32) == 0);
            return false;
        }
        // A stored batch of one DE stands for itself; any other batch has a
        // row per DE, each a batch of one holding that DE's CDC.
        if (!registros.empty()) {
            EXIGE(lista.is_array() && registros.size() == lista.size());
            EXIGE(linhas.size() == registros.size());
        }
        for (const LinhaLivro& l : linhas) {
            EXIGE(l.estado == LIVRO_GRAVADO && l.chaveConsulta.size() == 44);
            nlohmann::json um = nlohmann::json::parse(l.documento, nullptr, false);
            std::string cdc;
            EXIGE(um.is_array() && um.size() == 1 && cdcDaEntrada(um[0], &cdc) && cdc == l.chaveConsulta);
        }
        for (const std::string& r : registros) apagaRegistroEnvio(r);
        return false;
    });
    com.insereDocumento(lote.get());
    com.executa(false);

    EXIGE(ehLote || !registrado);
    EXIGE(lote->codigoErro() != 0);
    size_t esperados = 0;
    std::vector<std::string> cdcs;
    for (size_t i = 0; lista.is_array() && i < lista.size(); i++) {
        std::string cdc;
        if (cdcDaEntrada(lista[i], &cdc)) cdcs.push_back(cdc);
    }
    esperados = cdcs.empty() ? 1 : cdcs.size();
    EXIGE(com.quantidadeDocumentoRetornado() == (int)esperados);
    for (size_t i = 0; i < cdcs.size(); i++) {
        DocumentoGeral* recibo = com.documentoRetornado((int)i);
        EXIGE(recibo && recibo->dados());
        nlohmann::json r = nlohmann::json::parse(recibo->dados(), nullptr, false);
        EXIGE(r.is_object() && r.contains("NumCDC") && r["NumCDC"] == cdcs[i]);
    }
    // Nothing stays for the next input.
    for (const LinhaLivro& l : linhasDE()) EXIGE(livroApaga(l.id, l.dono));
    removeRecursivo(pendentes);
    return 0;
}
