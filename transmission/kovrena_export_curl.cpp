/*
 * Sends one queued document to the import operation as a SOAP message and keeps the reply's code
 * and description for the result tree. Keys, CNPJ and document are set first; chamaServico then
 * makes the digest, builds the message and hands it to trocaSoapKovrena, whose callback stores the
 * reply through leResposta. trataRetorno turns the stored fields into a MensagemItem, so it
 * belongs after the exchange. The texts kept here are heap copies that the client frees.
 */
#include "transmission/kovrena_export_curl.h"

#include <limits.h>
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
#include "foundation/xml.h"
#include "transmission/envia_http_new.h"
#include "transmission/item_mensagem.h"
#include "transmission/kovrena_execute_curl.h"
#include "transmission/mensagem_soap.h"

const NamespaceServico* const KovrenaExportCurl::namespaces = KovrenaExecuteCurl::namespaces;

const char* const KovrenaExportCurl::IMPORTACAO_PRODUCAO = "https://ws.kovrena.invalid/aimportacao.aspx";
const char* const KovrenaExportCurl::IMPORTACAO_HOMOLOGACAO = "https://ws-homologacao.kovrena.invalid/aimportacao.aspx";

namespace {

// The pointer comes by reference and is left NULL, so a setter can drop an old key and then decide
// whether to store a new one; a NULL passes through without effect.
void apaga(char*& t) {
    if (t) memset(t, 0, strlen(t));
    free(t);
    t = nullptr;
}

}  // namespace

// Environment 2 picks the homologation endpoint, as does any value other than 1.
KovrenaExportCurl::KovrenaExportCurl()
    : NfeWSCurl("4.00", "KovrenaImportacao", "Kovrena"),
      codigoRetorno(0),
      descricaoRetorno(nullptr),
      chaveAcesso(nullptr),
      chaveParceiro(nullptr),
      digestMd5(nullptr),
      cnpj(nullptr),
      ambiente(2),
      arvore(new Elemento()) {}

// Entrada has no destructor, so the queued texts are freed one by one here. The tree goes too: a
// pointer got from retorno() must not outlive the client.
KovrenaExportCurl::~KovrenaExportCurl() {
    apaga(chaveAcesso);
    apaga(chaveParceiro);
    free(digestMd5);
    free(cnpj);
    free(descricaoRetorno);
    for (Entrada& e : fila) {
        free(e.documento);
        free(e.parametros);
    }
    delete arvore;
}

// NULL leaves the client without an access key, and chamaServico then returns 0 without sending.
void KovrenaExportCurl::configuraChaveAcesso(char* chave) {
    apaga(chaveAcesso);
    if (chave) chaveAcesso = duplica(chave);
}

void KovrenaExportCurl::configuraChaveParceiro(char* chave) {
    if (!chave) return;
    apaga(chaveParceiro);
    chaveParceiro = duplica(chave);
}

void KovrenaExportCurl::configuraCNPJ(char* valor) {
    if (!valor) return;
    free(cnpj);
    cnpj = duplica(valor);
}

int KovrenaExportCurl::insereDocumento(char* documento, char* parametros) {
    fila.push_back(Entrada{documento ? duplica(documento) : nullptr, parametros ? duplica(parametros) : nullptr});
    return 1;
}

int KovrenaExportCurl::calculaMd5() {
    free(digestMd5);
    // With an empty queue the digest covers the access key alone.
    digestMd5 = DigestSoap(chaveAcesso, fila.empty() ? nullptr : fila[0].documento);
    return digestMd5 ? 1 : 0;
}

char* KovrenaExportCurl::resolveEndereco(int ambiente, const char** chave) {
    *chave = "URLImport";
    // A configured address serves both environments; ambiente counts only when there is none.
    // Either way the caller owns the text.
    char* e = valorChaveTexto(geral.configuracao, "URLImport");
    if (e) return e;
    *chave = nullptr;
    return duplica(ambiente == 1 ? IMPORTACAO_PRODUCAO : IMPORTACAO_HOMOLOGACAO);
}

char* KovrenaExportCurl::enderecoServico() {
    // The returned text stays owned by the object and is freed by the next call.
    free(endereco);
    const char* chave;
    endereco = resolveEndereco(ambiente, &chave);
    return endereco;
}

void KovrenaExportCurl::leResposta(const char* resposta) {
    // Both fields are reset before parsing, so an unreadable reply cannot leave the values of an
    // earlier one.
    codigoRetorno = 0;
    free(descricaoRetorno);
    descricaoRetorno = nullptr;
    DocumentoXML x;
    if (!resposta || !x.carregaDocumento(resposta) || !x.docXML()) return;
    NodosItemMensagem item = nodosItemMensagem(x.docXML());
    if (char* codigo = valorXmlDoNodo(item.codigo)) {
        long n = strtol(codigo, nullptr, 10);
        // Clamped instead of wrapping: with a 32-bit int, "3000000000" gives 2147483647. Text that
        // does not start with a number gives 0.
        codigoRetorno = n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : (int)n;
        free(codigo);
    }
    descricaoRetorno = valorXmlDoNodo(item.descricao);
}

int KovrenaExportCurl::chamaServico(EnviaHTTPNew* http, char*, char** resultado, char* end) {
    Logger.loga(Log::APP, Log::INFO, 2, "KovrenaExportCurl::chamaServico - inicio");
    int ret = 0;
    if (!http) {
        // Nothing to post through.
    } else if (!chaveParceiro) {
        Logger.loga(Log::APP, Log::ERRO, 1, "KovrenaExportCurl::chamaServico - chave parceiro nula");
    } else if (!chaveAcesso) {
        Logger.loga(Log::APP, Log::ERRO, 1, "KovrenaExportCurl::chamaServico - chave acesso nula");
    } else {
        // This must come before the document is put in the message: DigestSoap strips the queued
        // text in place, and the text sent has to be the one that was hashed.
        calculaMd5();
        char* cab = MontaCabecalhoSoapAImportacao(chaveParceiro, digestMd5, cnpj);
        char* texto = geral.InfoSistema();
        char* info = texto ? MontaInformacoesSoap(texto) : nullptr;
        free(texto);
        const char* documento = nullptr;
        const char* parametros = nullptr;
        if (!fila.empty()) {
            Entrada& e = fila[0];
            // The masked copy is made only when this level is being recorded.
            if (Logger.registra(Log::INFO, 2)) {
                std::string guarda;
                Logger.loga(Log::APP, Log::INFO, 2, "KovrenaExportCurl::chamaServico tx=%s",
                            mascaraSegredos(e.documento ? e.documento : "", guarda));
            }
            // A queued NULL becomes empty text, which still yields a data group; documento stays
            // NULL only for an empty queue, and the message then has no data group.
            documento = e.documento ? e.documento : "";
            parametros = e.parametros;
        }
        const std::string mensagem = MontaMensagemSoapAImportacao(cab, info, documento, parametros);
        // Any reply reads (leResposta): only a failed exchange is an error.
        ret = trocaSoapKovrena(
            "KovrenaExportCurl", http, end, mensagem.c_str(), chaveParceiro,
            [this](const char* resposta) {
                leResposta(resposta);
                return 0;
            },
            resultado);
        free(cab);
        free(info);
    }
    Logger.loga(Log::APP, Log::INFO, 2, "KovrenaExportCurl::chamaServico - fim (ret=%d)", ret);
    return ret;
}

// The argument is ignored: the item is filled from what leResposta stored, or code 0 and a NULL
// description if no reply was ever read. Each call adds another item to the tree.
int KovrenaExportCurl::trataRetorno(char*) {
    Elemento* item = new Elemento("MensagemItem", (const char*)nullptr);
    item->insere(new Elemento("Codigo", codigoRetorno));
    item->insere(new Elemento("Descricao", (const char*)descricaoRetorno));
    Logger.loga(Log::APP, Log::INFO, 2, "KovrenaExportCurl::trataRetorno rx.Codigo=%d", codigoRetorno);
    Logger.loga(Log::APP, Log::INFO, 2, "KovrenaExportCurl::trataRetorno rx.Descricao=%s",
                descricaoRetorno ? descricaoRetorno : "");
    arvore->insere(item);
    return 1;
}
