#include "service/documento_de.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "config/configura.h"
#include "config/estado.h"
#include "documents/documento_recibo.h"
#include "foundation/documento_json.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "ledger/controle_sequencial.h"
#include "service/documento_generico.h"
#include "sifen/de.h"

namespace {

// Texts from the request or the host may hold bytes that are not UTF-8:
// they are replaced, never a reason to lose the receipt or the event.
std::string texto(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A member as text: a string's characters, anything else as its JSON.
bool valor(DocumentoJSON* j, const char* caminho, std::string* saida) {
    nlohmann::json v = j->jpathNodo(caminho);
    if (v.is_null()) return false;
    *saida = v.is_string() ? v.get<std::string>() : v.dump();
    return true;
}

// The decimal value of a document number ("0000015" is 15); 0 when it is
// not a number.
unsigned long long decimal(const std::string& s) {
    char* fim = nullptr;
    unsigned long long v = strtoull(s.c_str(), &fim, 10);
    return (fim && fim != s.c_str()) ? v : 0;
}

DocumentoGeral* documentoEvento(const std::string& t) {
    DocumentoGenerico* d = new DocumentoGenerico();
    std::string copia = t;
    d->carregaDados(&copia[0]);
    return d;
}

}  // namespace

DocumentoDE::DocumentoDE() : DocumentoDE(DOC_DE, "DocumentoDE") {}

DocumentoDE::DocumentoDE(uint32_t tipo, const char* nomeClasse) : de(nullptr), classe(nomeClasse) {
    tipoDoc = tipo;
}

DocumentoDE::~DocumentoDE() {
    esqueceJSON();
    delete de;
}

int DocumentoDE::carregaDados(char* texto) {
    esqueceJSON();
    delete de;
    de = new DE();
    if (texto) de->entradaDados(texto);
    carregaInfo();
    de->setControleContingencia(controleContingencia);
    return 1;
}

void DocumentoDE::carregaInfo() {
    if (!de) return;
    snprintf(uf, sizeof(uf), "%.3s", de->UF());
    char* c = de->chave();
    if (c && *c) identifica(c);
    std::string rucDoc = ruc;
    Configura* cfg = geral.configuracao;
    if (de->documentoEntrada) {
        // A request without its issuer is the configured company's, as its
        // numbering fills it in: the zeros its key was padded with name none.
        char* r = de->documentoEntrada->jpath("/EnvioPY/Emisor/NumRUCEmisor");
        if (r) {
            rucDoc = r;
        } else if (de->documentoEntrada->jpath("/EnvioPY")) {
            char* rucCfg = cfg ? cfg->ParametroValorStr("RUC") : nullptr;
            rucDoc = rucCfg ? rucCfg : "";
            free(rucCfg);
        }
    }
    std::string codigo = codigoIntegracao;
    if (cfg && cfg->ParametroExiste("CODIGOINTEGRACION")) {
        char* ci = cfg->ParametroValorStr("CODIGOINTEGRACION");
        codigo = ci ? ci : "";
        free(ci);
    }
    ambienteDoc = de->ambiente();
    tpEmisDoc = de->tpEmis();
    rucRecusado.clear();
    if (!configuraChaveEmpresaPY(rucDoc.c_str(), codigo.c_str())) {
        Logger.loga(Log::APP, Log::ERRO, 2,
                    "%s::carregaInfo - RUC acima de 8 ou codigo de integracao acima de 10 caracteres, recusado", classe);
        if (rucDoc.size() >= sizeof(ruc)) rucRecusado = rucDoc.size() > 40 ? rucDoc.substr(0, 40) + "…" : rucDoc;
    }
}

int DocumentoDE::emite() {
    Logger.loga(Log::APP, Log::INFO, 2, "%s::emite - ini", classe);
    if (de) {
        if (!estaPendente()) de->novoDocumento();
        if (!json) {
            json = de->documentoDE(1);
            if (parametros().viaComando) carregaInfo();
            if (de->codigoErro() != 0) configuraErro(de->codigoErro(), de->mensagemErro());
        }
    }
    Logger.loga(Log::APP, Log::INFO, 2, "%s::emite - fim", classe);
    return 0;
}

char* DocumentoDE::chave() { return de ? de->chave() : nullptr; }

const char* DocumentoDE::enderecoQRCode() { return de && de->urlQrCode[0] ? de->urlQrCode : nullptr; }

DocumentoGeral* DocumentoDE::reciboErro() {
    Logger.loga(Log::GER, Log::INFO, 2, "%s::reciboErro - ini", classe);
    if (codigoErro() == 0) return nullptr;
    nlohmann::ordered_json r;
    // The request's own type, as the builder reads it (1 to 8, else 1): a
    // credit note answered as an invoice would mislead the host.
    std::string tipo;
    const bool temTipo =
        de && de->documentoEntrada && valor(de->documentoEntrada, "/EnvioPY/IdDocumento/CodTipoDocumento", &tipo);
    const unsigned long long n = temTipo ? decimal(tipo) : 0;
    r["CodTipoDocumento"] = n >= 1 && n <= 8 && tipo.find_first_not_of("0123456789") == std::string::npos ? n : 1;
    if (de && de->numeroDocumento != 0) {
        bool registrado = de->registroSerie;
        r["NumDocumento"] = registrado ? de->numeroDocumento : 0;
        std::string serie = registrado && strcmp(de->serieDocumento, "00") != 0 ? de->serieDocumento : "";
        r["DescSerie"] = serie;
    }
    // A DE that has its CDC (an unknown outcome among them) is named by it:
    // the host asks for it by that code, as the service will be asked.
    char* cdc = de ? de->chave() : nullptr;
    if (cdc && *cdc) r["NumCDC"] = cdc;
    nlohmann::ordered_json retorno;
    retorno["CodRetorno"] = std::to_string(codigoErro());
    retorno["DescRetorno"] = mensagemErro() ? mensagemErro() : "";
    r["RetornosKovrena"] = nlohmann::ordered_json::array({retorno});
    std::string t = texto(r);
    DocumentoRecibo* recibo = new DocumentoRecibo();
    recibo->carregaDados(&t[0]);
    return recibo;
}

DocumentoDEEnvioPY::DocumentoDEEnvioPY() : DocumentoDE(DOC_DE_ENVIOPY, "DocumentoDEEnvioPY") {}

DocumentoJSON* DocumentoDEEnvioPY::origemEventos() {
    if (json) return json;
    return de ? de->documentoEntrada : nullptr;
}

DocumentoGeral* DocumentoDEEnvioPY::geraDocInutilizacao(DocumentoJSON* substituto) {
    DocumentoJSON* origem = origemEventos();
    if (!origem) return nullptr;
    std::string serieSub, numeroSub;
    bool temSub = substituto && valor(substituto, "/EnvioPY/IdDocumento/DescSerie", &serieSub) &&
                  valor(substituto, "/EnvioPY/IdDocumento/NumDocumento", &numeroSub);
    Logger.loga(Log::APP, Log::INFO, 2, "DocumentoDEEnvioPY::geraDocInutilizacao - iniciando");

    std::string timbrado, estabelecimento, ponto, numero, serie, tipo;
    bool temTimbrado = valor(origem, "/EnvioPY/IdDocumento/NumTimbrado", &timbrado);
    bool temEstabelecimento = valor(origem, "/EnvioPY/IdDocumento/CodEstablecimiento", &estabelecimento);
    bool temPonto = valor(origem, "/EnvioPY/IdDocumento/CodPuntoExpedicion", &ponto);
    bool temNumero = valor(origem, "/EnvioPY/IdDocumento/NumDocumento", &numero);
    bool temSerie = valor(origem, "/EnvioPY/IdDocumento/DescSerie", &serie);
    unsigned long long n = temNumero ? decimal(numero) : 0;
    if (n == 0) temNumero = false;
    // The voided number belongs to a document of this type, not always an invoice.
    long long tipoDocumento = valor(origem, "/EnvioPY/IdDocumento/CodTipoDocumento", &tipo) ? (long long)decimal(tipo) : 0;
    if (tipoDocumento <= 0) tipoDocumento = 1;

    if (temTimbrado && temEstabelecimento && temPonto && temSerie && temNumero) {
        Logger.loga(Log::APP, Log::INFO, 2,
                    "DocumentoDEEnvioPY::geraDocInutilizacao - gerando documento de descarte para o sequencial %s", numero.c_str());
        const std::string evento = eventoInutilizacaoDE(
            timbrado, estabelecimento, ponto, serie, n, tipoDocumento,
            temSub ? "Fallo de comunicación al emitir documento " + (serie.empty() ? "" : "serie=" + serie + " ") +
                         "número=" + numero + "."
                   : std::string("Documento reemplazado por falla de comunicación."));
        if (!evento.empty()) {
            delete documentoInutilizacao;
            documentoInutilizacao = documentoEvento(evento);
        }
    }
    return documentoInutilizacao;
}

DocumentoGeral* DocumentoDEEnvioPY::geraDocCancelamento() {
    DocumentoJSON* origem = origemEventos();
    if (!origem) return nullptr;
    Logger.loga(Log::APP, Log::INFO, 2, "DocumentoDEEnvioPY::geraDocCancelamento - iniciando");
    std::string cdc;
    if (valor(origem, "/EnvioPY/IdDocumento/DescCDC", &cdc)) {
        Logger.loga(Log::APP, Log::INFO, 2,
                    "DocumentoDEEnvioPY::geraDocCancelamento - gerando documento de cancelamento para o CDC %s", cdc.c_str());
        nlohmann::ordered_json evento;
        evento["CodTipoEvento"] = 1;
        evento["NumVersion"] = 150;
        evento["DatosEventoEspecifico"]["EventoCancelacion"]["NumCDC"] = cdc;
        evento["DatosEventoEspecifico"]["EventoCancelacion"]["DescMotivoCancelacion"] = "Documento reemplazado.";
        delete documentoCancelamento;
        documentoCancelamento = documentoEvento(texto(evento));
    }
    return documentoCancelamento;
}

int DocumentoDEEnvioPY::converteContingencia(int incrementarSequencial) {
    if (!de) return 0;
    std::unique_ptr<DocumentoDEEnvioPY> copia;
    if (char* t = dados()) {
        std::string texto = t;
        copia.reset(new DocumentoDEEnvioPY());
        copia->carregaDados(&texto[0]);
    }
    // Events of an earlier call never stand for this conversion.
    delete documentoInutilizacao;
    delete documentoCancelamento;
    documentoInutilizacao = documentoCancelamento = nullptr;
    identifica(nullptr);
    esqueceJSON();
    de->modoContingencia(true);
    json = de->documentoDE(incrementarSequencial);
    if (copia && json) {
        // Only what the contingency document really replaced is voided or
        // cancelled: a document already in contingency keeps its output. A
        // number it gave up is voided, and only voided: the service never
        // took the document under it, so there is no CDC of it to cancel.
        std::string antes, depois, serieAntes, serieDepois;
        DocumentoJSON* velho = copia->origemEventos();
        bool outroNumero = !valor(velho, "/EnvioPY/IdDocumento/NumDocumento", &antes) ||
                           !valor(json, "/EnvioPY/IdDocumento/NumDocumento", &depois) ||
                           decimal(antes) != decimal(depois);
        valor(velho, "/EnvioPY/IdDocumento/DescSerie", &serieAntes);
        valor(json, "/EnvioPY/IdDocumento/DescSerie", &serieDepois);
        outroNumero = outroNumero || serieAntes != serieDepois;
        std::string cdcAntes, cdcDepois;
        bool outroCDC = valor(velho, "/EnvioPY/IdDocumento/DescCDC", &cdcAntes) &&
                        (!valor(json, "/EnvioPY/IdDocumento/DescCDC", &cdcDepois) || cdcAntes != cdcDepois);
        if (outroNumero) {
            if (DocumentoGeral* e = copia->geraDocInutilizacao(json)) {
                if (char* t = e->dados()) documentoInutilizacao = documentoEvento(t);
            }
        }
        if (outroCDC && !outroNumero) {
            if (DocumentoGeral* e = copia->geraDocCancelamento()) {
                if (char* t = e->dados()) documentoCancelamento = documentoEvento(t);
            }
        }
    }
    if (!json) return 0;
    tipoDoc = DOC_DE_ENVIOPY_CONTINGENCIA;
    carregaInfo();
    return 1;
}
