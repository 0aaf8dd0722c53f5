#include "transmission/kovrena_execute_curl.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "config/chaves_configuracao.h"
#include "config/estado.h"
#include "foundation/documento_xml.h"
#include "foundation/elemento.h"
#include "foundation/log.h"
#include "foundation/mascara_segredos.h"
#include "foundation/texto.h"
#include "foundation/texto_reutilizado.h"
#include "foundation/xml.h"
#include "transmission/envia_http_new.h"
#include "transmission/item_mensagem.h"
#include "transmission/mensagem_soap.h"

char* (*respostaFixaKovrenaExecute)() = nullptr;

const NamespaceServico KovrenaExecuteCurl::namespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/", nullptr},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", "http://schemas.xmlsoap.org/soap/encoding/", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", nullptr, nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", nullptr, nullptr},
    {"ns7", "Kovrena", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

const char* const KovrenaExecuteCurl::EMISSAO_PRODUCAO = "https://ws.kovrena.invalid/arecepcao.aspx";
const char* const KovrenaExecuteCurl::EMISSAO_HOMOLOGACAO = "https://ws-homologacao.kovrena.invalid/arecepcao.aspx";
const char* const KovrenaExecuteCurl::CONSULTA_PRODUCAO = "https://consulta.kovrena.invalid/aconsultadocumentos.aspx";
const char* const KovrenaExecuteCurl::CONSULTA_HOMOLOGACAO =
    "https://consulta-homologacao.kovrena.invalid/aconsultadocumentos.aspx";

namespace {

const size_t LIMITE_MENSAGEM_LONGA = 30000;

void apaga(char*& t) {
    if (t) memset(t, 0, strlen(t));
    free(t);
    t = nullptr;
}

void substitui(char*& destino, const char* valor) {
    if (!valor) return;
    apaga(destino);
    destino = duplica(valor);
}

}  // namespace

KovrenaExecuteCurl::KovrenaExecuteCurl()
    : NfeWSCurl("4.00", "KovrenaExecuteCurl", "Kovrena"),
      registro(nullptr),
      consulta(0),
      chaveAcesso(nullptr),
      chaveParceiro(nullptr),
      digestMd5(nullptr),
      valorEmpCO(nullptr),
      ambiente(2),
      arvore(new Elemento()) {}

KovrenaExecuteCurl::~KovrenaExecuteCurl() {
    apaga(chaveAcesso);
    apaga(chaveParceiro);
    free(digestMd5);
    free(valorEmpCO);
    for (Entrada& e : fila) {
        free(e.documento);
        free(e.parametros);
    }
    liberaRegistro();
    delete arvore;
}

void KovrenaExecuteCurl::liberaRegistro() {
    if (!registro) return;
    free(registro->descricao);
    free(registro->documento);
    delete registro;
    registro = nullptr;
}

void KovrenaExecuteCurl::configuraChaveAcesso(char* chave) { substitui(chaveAcesso, chave); }

void KovrenaExecuteCurl::configuraChaveParceiro(char* chave) { substitui(chaveParceiro, chave); }

int KovrenaExecuteCurl::insereDocumento(char* documento, char* parametros) {
    fila.push_back(Entrada{documento ? duplica(documento) : nullptr, parametros ? duplica(parametros) : nullptr});
    return 1;
}

int KovrenaExecuteCurl::calculaMd5() {
    free(digestMd5);
    digestMd5 = DigestSoap(chaveAcesso, fila.empty() ? nullptr : fila[0].documento);
    return digestMd5 ? 1 : 0;
}

char* KovrenaExecuteCurl::resolveEndereco(bool consulta, int ambiente, const char** chave) {
    char* e = nullptr;
    *chave = nullptr;
    if (consulta && (e = valorChaveTexto(geral.configuracao, "URLConsulta"))) *chave = "URLConsulta";
    if (!e && (e = valorChaveTexto(geral.configuracao, "URLExecute"))) *chave = "URLExecute";
    if (!e)
        e = duplica(consulta ? (ambiente == 1 ? CONSULTA_PRODUCAO : CONSULTA_HOMOLOGACAO)
                             : (ambiente == 1 ? EMISSAO_PRODUCAO : EMISSAO_HOMOLOGACAO));
    return e;
}

char* KovrenaExecuteCurl::enderecoServico() {
    free(endereco);
    const char* chave;
    endereco = resolveEndereco(consulta != 0, ambiente, &chave);
    return endereco;
}

// 0 when the reply was read, else the error code (5).
int KovrenaExecuteCurl::leResposta(const char* resposta) {
    // The usual reply is read by one pass: the document's text (tens of KB)
    // goes through a reused buffer instead of a text node grown by doubling.
    {
        ValoresItemMensagem valores;
        TextoReutilizado documento;
        if (leValoresItemMensagem(resposta, valores, *documento)) {
            liberaRegistro();
            registro = new Registro();
            if (valores.codigo) registro->codigo = atoi(valores.textoCodigo.c_str());
            if (valores.descricao) registro->descricao = duplica(valores.textoDescricao.c_str());
            if (valores.documento) registro->documento = duplica(documento->c_str());
            return validaRegistro();
        }
    }
    // Read in place: only the item's fields are kept.
    xmlDocPtr doc = resposta && resposta[0] == '<' ? leDocumentoXml(resposta) : nullptr;
    if (!doc || !xmlDocGetRootElement(doc)) {
        if (doc) xmlFreeDoc(doc);
        Logger.loga(Log::APP, Log::ERRO, 1, "KovrenaExecuteCurl::chamaServico - ret SOAP_SYNTAX_ERROR 2");
        return 5;
    }
    liberaRegistro();
    registro = new Registro();
    NodosItemMensagem item = nodosItemMensagem(doc);
    if (char* codigo = valorXmlDoNodo(item.codigo)) {
        registro->codigo = atoi(codigo);
        free(codigo);
    }
    registro->descricao = valorXmlDoNodo(item.descricao);
    registro->documento = tomaValorDoNodo(doc, item.documento);
    xmlFreeDoc(doc);
    return validaRegistro();
}

int KovrenaExecuteCurl::validaRegistro() {
    if (registro->codigo == 0 && (!registro->descricao || !*registro->descricao)) {
        Logger.loga(Log::APP, Log::ERRO, 1, "KovrenaExecuteCurl::chamaServico - ret SOAP_SYNTAX_ERROR 1");
        liberaRegistro();
        return 5;
    }
    return 0;
}

int KovrenaExecuteCurl::chamaServico(EnviaHTTPNew* http, char*, char** resultado, char* end) {
    Logger.loga(Log::APP, Log::INFO, 2, "KovrenaExecuteCurl::chamaServico - inicio");
    int ret = 0;
    if (!http) {
        // Nothing to post through.
    } else if (!chaveParceiro) {
        Logger.loga(Log::APP, Log::ERRO, 1, "KovrenaExecuteCurl::chamaServico - chave parceiro nula");
    } else if (!chaveAcesso) {
        Logger.loga(Log::APP, Log::ERRO, 1, "KovrenaExecuteCurl::chamaServico - chave acesso nula");
    } else {
        calculaMd5();
        char* cab = MontaCabecalhoSoapARecepcao(chaveParceiro, digestMd5, valorEmpCO);
        char* texto = geral.InfoSistema();
        char* info = texto ? MontaInformacoesSoap(texto) : nullptr;
        free(texto);
        const char* documento = nullptr;
        const char* parametros = nullptr;
        if (!fila.empty()) {
            Entrada& e = fila[0];
            // The document is masked only for a line that is written.
            if (Logger.registra(Log::INFO, 2)) {
                std::string guarda;
                Logger.loga(Log::APP, Log::INFO, 2, "KovrenaExecuteCurl::chamaServico tx=%s",
                            mascaraSegredos(e.documento ? e.documento : "", guarda));
                if (e.parametros)
                    Logger.loga(Log::APP, Log::INFO, 2, "KovrenaExecuteCurl::chamaServico param tx=%s",
                                mascaraSegredos(e.parametros, guarda));
            }
            documento = e.documento ? e.documento : "";
            parametros = e.parametros;
        }
        TextoReutilizado mensagem;
        size_t inicioDocumento = 0, fimDocumento = 0;
        MontaMensagemSoapARecepcao(*mensagem, cab, info, documento, parametros, &inicioDocumento, &fimDocumento);
        // The logged message need not scan again a document that names no
        // secret (found so once for its tx line).
        const bool limpo = documento && *documento && Logger.registra(Log::INFO, 1) && semNomesSecretos(documento);
        const size_t tamanho = mensagem->size();
        if (tamanho > LIMITE_MENSAGEM_LONGA)
            http->setTimeouts(http->getConnectTimeout(),
                              http->getCommunicationTimeout() + (int)(tamanho / LIMITE_MENSAGEM_LONGA));
        ret = trocaSoapKovrena(
            "KovrenaExecuteCurl", http, end, mensagem->c_str(), chaveParceiro,
            [this](const char* resposta) { return leResposta(resposta); }, resultado, respostaFixaKovrenaExecute,
            limpo ? inicioDocumento : 0, limpo ? fimDocumento : 0);
        free(cab);
        free(info);
    }
    Logger.loga(Log::APP, Log::INFO, 2, "KovrenaExecuteCurl::chamaServico - fim (ret=%d)", ret);
    return ret;
}

int KovrenaExecuteCurl::trataRetorno(char*) {
    Elemento* item = new Elemento("MensagemItem", (const char*)nullptr);
    int codigo = registro ? registro->codigo : 0;
    const char* descricao = registro ? registro->descricao : nullptr;
    const char* documento = registro ? registro->documento : nullptr;
    item->insere(new Elemento("Codigo", codigo));
    item->insere(new Elemento("Descricao", descricao));
    Elemento* documentos = new Elemento("Documentos", (const char*)nullptr);
    Elemento* nodoDocumento = nullptr;
    if (documento) {
        nodoDocumento = new Elemento("Documento", (const char*)nullptr);
        documentos->insere(nodoDocumento);
    }
    item->insere(documentos);
    Logger.loga(Log::APP, Log::INFO, 2, "KovrenaExecuteCurl::trataRetorno rx.Codigo=%d", codigo);
    Logger.loga(Log::APP, Log::INFO, 2, "KovrenaExecuteCurl::trataRetorno rx.Descricao=%s", descricao ? descricao : "");
    if (documento && Logger.registra(Log::INFO, 2)) {
        std::string guarda;
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaExecuteCurl::trataRetorno rx.Documento=%s",
                    mascaraSegredos(documento, guarda));
    }
    // The document's text passes to the tree: one copy of a whole document fewer.
    if (nodoDocumento) {
        nodoDocumento->tomaDados(registro->documento);
        registro->documento = nullptr;
    }
    arvore->insere(item);
    return 1;
}
