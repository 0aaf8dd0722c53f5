#include "nfe/nfce.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <openssl/rand.h>

#include "config/config_empresa.h"
#include "config/configura.h"
#include "config/controle_contingencia.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "config/validade_certificado.h"
#include "foundation/ambiente.h"
#include "foundation/arquivos.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"
#include "foundation/mascara_segredos.h"
#include "foundation/texto.h"
#include "foundation/xml_esquemas.h"
#include "ledger/controle_sequencial.h"
#include "ledger/controle_sequencial_db.h"
#include "nfe/conversao_cfe.h"
#include "transmission/recusa_credenciais.h"

const documento_nfce_suportado lista_documentos[2] = {
    {0, 0, nullptr},
    {1, 4000, "nfe_v4.00.xsd"},
};

int (*nfceBytesAleatorios)(unsigned char* destino, int quantidade) = RAND_bytes;

namespace {

const int TIPO_NFE = 11;

// The first letter first: a walk meets mostly other names.
bool nomeIgual(xmlNodePtr n, const char* nome) {
    return n && n->type == XML_ELEMENT_NODE && n->name && n->name[0] == (xmlChar)nome[0] &&
           strcmp((const char*)n->name, nome) == 0;
}

xmlNodePtr raiz(DocumentoXML* d) {
    xmlDocPtr doc = d ? d->docXML() : nullptr;
    return doc ? xmlDocGetRootElement(doc) : nullptr;
}

// The empty signature skeleton the layout requires, appended to the root;
// null when there is no root.
xmlNodePtr reporEsqueletoAssinatura(xmlDocPtr doc, const std::string& id) {
    xmlNodePtr nfe = xmlDocGetRootElement(doc);
    if (!nfe) return nullptr;
    xmlNsPtr ns = xmlNewNs(nullptr, BAD_CAST "http://www.w3.org/2000/09/xmldsig#", nullptr);
    xmlNodePtr sig = xmlNewNode(nullptr, BAD_CAST "Signature");
    xmlSetNs(sig, ns);
    sig->nsDef = ns;
    xmlNodePtr si = xmlNewChild(sig, ns, BAD_CAST "SignedInfo", nullptr);
    xmlNewProp(xmlNewChild(si, ns, BAD_CAST "CanonicalizationMethod", nullptr), BAD_CAST "Algorithm",
               BAD_CAST "http://www.w3.org/TR/2001/REC-xml-c14n-20010315");
    xmlNewProp(xmlNewChild(si, ns, BAD_CAST "SignatureMethod", nullptr), BAD_CAST "Algorithm",
               BAD_CAST "http://www.w3.org/2000/09/xmldsig#rsa-sha1");
    xmlNodePtr ref = xmlNewChild(si, ns, BAD_CAST "Reference", nullptr);
    xmlNewProp(ref, BAD_CAST "URI", BAD_CAST("#" + id).c_str());
    xmlNodePtr tr = xmlNewChild(ref, ns, BAD_CAST "Transforms", nullptr);
    xmlNewProp(xmlNewChild(tr, ns, BAD_CAST "Transform", nullptr), BAD_CAST "Algorithm",
               BAD_CAST "http://www.w3.org/2000/09/xmldsig#enveloped-signature");
    xmlNewProp(xmlNewChild(tr, ns, BAD_CAST "Transform", nullptr), BAD_CAST "Algorithm",
               BAD_CAST "http://www.w3.org/TR/2001/REC-xml-c14n-20010315");
    xmlNewProp(xmlNewChild(ref, ns, BAD_CAST "DigestMethod", nullptr), BAD_CAST "Algorithm",
               BAD_CAST "http://www.w3.org/2000/09/xmldsig#sha1");
    xmlNewChild(ref, ns, BAD_CAST "DigestValue", nullptr);
    xmlNewChild(sig, ns, BAD_CAST "SignatureValue", nullptr);
    xmlNodePtr ki = xmlNewChild(sig, ns, BAD_CAST "KeyInfo", nullptr);
    xmlNewChild(xmlNewChild(ki, ns, BAD_CAST "X509Data", nullptr), ns, BAD_CAST "X509Certificate", nullptr);
    return xmlAddChild(nfe, sig);
}

// A signature made before the document was renumbered names the old key and
// can never verify.
bool assinaOId(xmlNodePtr assinatura, xmlNodePtr infNFe) {
    xmlNodePtr ref = nfe_xml::filho(assinatura, "Reference");
    xmlChar* uri = ref ? xmlGetProp(ref, BAD_CAST "URI") : nullptr;
    xmlChar* id = infNFe ? xmlGetProp(infNFe, BAD_CAST "Id") : nullptr;
    bool igual = uri && id && uri[0] == '#' && xmlStrcmp(uri + 1, id) == 0;
    xmlFree(uri);
    xmlFree(id);
    return igual;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tree helpers

namespace nfe_xml {

namespace {
xmlNodePtr procuraEm(xmlNodePtr n, const char* nome) {
    for (; n; n = n->next) {
        if (nomeIgual(n, nome)) return n;
        if (n->type == XML_ELEMENT_NODE && n->children) {
            xmlNodePtr achou = procuraEm(n->children, nome);
            if (achou) return achou;
        }
    }
    return nullptr;
}
}  // namespace

xmlNodePtr filho(xmlNodePtr grupo, const char* nome) { return grupo ? procuraEm(grupo->children, nome) : nullptr; }

xmlNodePtr procura(xmlDocPtr doc, const char* nome) { return doc ? procuraEm(doc->children, nome) : nullptr; }

namespace {
xmlNodePtr filhoDireto(xmlNodePtr pai, const char* nome) {
    for (xmlNodePtr n = pai ? pai->children : nullptr; n; n = n->next)
        if (nomeIgual(n, nome)) return n;
    return nullptr;
}
}  // namespace

xmlNodePtr grupoNFe(xmlDocPtr doc, const char* nome) {
    xmlNodePtr r = doc ? xmlDocGetRootElement(doc) : nullptr;
    xmlNodePtr inf = nomeIgual(r, "infNFe") ? r : nomeIgual(r, "NFe") ? filhoDireto(r, "infNFe") : nullptr;
    // Other shapes (a wrapped or partial document): the whole tree.
    if (!inf) return procura(doc, nome);
    if (strcmp(nome, "qrCode") == 0) return filhoDireto(filhoDireto(r, "infNFeSupl"), nome);
    if (strcmp(nome, "ICMSTot") == 0 || strcmp(nome, "ISSQNtot") == 0) return filhoDireto(filhoDireto(inf, "total"), nome);
    return filhoDireto(inf, nome);
}

std::string texto(xmlNodePtr nodo) {
    if (!nodo) return "";
    // A leaf's one text, read in place.
    xmlNodePtr t = nodo->type == XML_ELEMENT_NODE ? nodo->children : nullptr;
    if (t && !t->next && t->type == XML_TEXT_NODE) return t->content ? (const char*)t->content : "";
    xmlChar* c = xmlNodeGetContent(nodo);
    std::string s = c ? (const char*)c : "";
    xmlFree(c);
    return s;
}

bool temTexto(xmlNodePtr nodo) { return nodo && !texto(nodo).empty(); }

void defineTexto(xmlNodePtr nodo, const char* valor) {
    if (!nodo) return;
    xmlNodeSetContent(nodo, nullptr);
    xmlNodeAddContent(nodo, BAD_CAST(valor ? valor : ""));
}

xmlNodePtr anexa(xmlNodePtr pai, const char* nome, const char* valor) {
    if (!pai) return nullptr;
    xmlNodePtr n = xmlNewNode(pai->ns, BAD_CAST nome);
    if (valor) xmlNodeAddContent(n, BAD_CAST valor);
    return xmlAddChild(pai, n);
}

xmlNodePtr insereApos(xmlNodePtr pai, xmlNodePtr depois, const char* nome, const char* valor) {
    if (!depois) return anexa(pai, nome, valor);
    xmlNodePtr n = xmlNewNode(pai->ns, BAD_CAST nome);
    if (valor) xmlNodeAddContent(n, BAD_CAST valor);
    return xmlAddNextSibling(depois, n);
}

// Debug copies may hold a buyer's data: owner-only. They are the last
// document for a developer to look at, not a record: rewritten in place,
// neither synced nor renamed (a rename over the old copy, or a truncation to
// zero, makes ext4 flush the file at once), and cut to the new length.
void gravaCopiaDepuracao(const char* nomeArquivo, const char* documento) {
    // A debug copy keeps no secret in the clear (CSC, the SAT signAC...).
    // The document copied is the one logged and sent next: masked once.
    std::string guarda;
    const char* texto = documento ? mascaraSegredosLembrando(documento, guarda) : nullptr;
    char* pasta = caminho_traduzido("$BASEDIR/debug");
    if (!pasta) return;
    cria_diretorio(pasta);
    std::string destino = std::string(pasta) + "/" + nomeArquivo;
    free(pasta);
    int fd = open(destino.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A copy left by an older release may be readable by others.
    if (ok && (st.st_mode & 077) != 0) ok = fchmod(fd, 0600) == 0;
    size_t total = texto ? strlen(texto) : 0, feito = 0;
    while (ok && feito < total) {
        ssize_t n = pwrite(fd, texto + feito, total - feito, (off_t)feito);
        if (n <= 0) ok = false;
        else feito += (size_t)n;
    }
    // Only an older, longer copy has a tail to cut (ext4 does work even for
    // a truncation to the current size).
    if (ok && st.st_size > (off_t)total) ok = ftruncate(fd, (off_t)total) == 0;
    if (fd >= 0) close(fd);
    if (!ok) Logger.loga(Log::APP, Log::ERRO, 0, "documentoNFCe : falha ao gravar %s", destino.c_str());
}

bool esquemaAceito(xmlDocPtr doc, const char* esquema, bool semAssinatura, std::string* erro) {
    xmlNodePtr esqueleto = nullptr;
    if (semAssinatura) {
        xmlNodePtr nfe = xmlDocGetRootElement(doc);
        xmlNodePtr inf = nfe ? nfe->children : nullptr;
        while (inf && !nomeIgual(inf, "infNFe")) inf = inf->next;
        xmlChar* id = inf ? xmlGetProp(inf, BAD_CAST "Id") : nullptr;
        esqueleto = reporEsqueletoAssinatura(doc, id ? (const char*)id : "");
        xmlFree(id);
    }
    bool aceito = is_valid(doc, esquema, erro) == 1;
    if (esqueleto) {
        xmlUnlinkNode(esqueleto);
        xmlFreeNode(esqueleto);
    }
    const std::string ns = "{http://www.portalfiscal.inf.br/nfe}";
    for (size_t p; erro && (p = erro->find(ns)) != std::string::npos;) erro->erase(p, ns.size());
    return aceito;
}

std::string carimboDataHora(int minutos) {
    const time_t agora = agoraSegundos() + (time_t)minutos * 60;
    struct tm t;
    gmtime_r(&agora, &t);
    const int absoluto = minutos < 0 ? -minutos : minutos;
    char buffer[96];
    snprintf(buffer, sizeof(buffer), "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, minutos < 0 ? '-' : '+', (absoluto / 60) % 100, absoluto % 60);
    return buffer;
}

bool minutosDoFuso(const std::string& fuso, int* minutos) {
    // "-03:00", "+05:30": a sign, two digits, a colon, two digits.
    if (fuso.size() != 6 || (fuso[0] != '-' && fuso[0] != '+') || fuso[3] != ':') return false;
    for (size_t i : {1, 2, 4, 5})
        if (fuso[i] < '0' || fuso[i] > '9') return false;
    const int h = (fuso[1] - '0') * 10 + (fuso[2] - '0'), m = (fuso[4] - '0') * 10 + (fuso[5] - '0');
    if (h > 14 || m > 59) return false;
    *minutos = (fuso[0] == '-' ? -1 : 1) * (h * 60 + m);
    return true;
}

int minutosFusoUF(const std::string& cUF, bool* conhecido) {
    static const struct {
        const char* uf;
        int minutos;
    } estados[] = {
        {"11", -240}, {"12", -300}, {"13", -240}, {"14", -240}, {"15", -180}, {"16", -180}, {"17", -180},
        {"21", -180}, {"22", -180}, {"23", -180}, {"24", -180}, {"25", -180}, {"26", -180}, {"27", -180},
        {"28", -180}, {"29", -180}, {"31", -180}, {"32", -180}, {"33", -180}, {"35", -180}, {"41", -180},
        {"42", -180}, {"43", -180}, {"50", -240}, {"51", -240}, {"52", -180}, {"53", -180},
    };
    for (const auto& e : estados) {
        if (cUF.compare(0, 2, e.uf) == 0) {
            if (conhecido) *conhecido = true;
            return e.minutos;
        }
    }
    if (conhecido) *conhecido = false;
    time_t agora = agoraSegundos();
    struct tm t;
    localtime_r(&agora, &t);
    return (int)(t.tm_gmtoff / 60);
}

std::string carimboDataHoraUF(const std::string& cUF) {
    return carimboDataHora(minutosFusoUF(cUF, nullptr));
}

std::string carimboDataHora() {
    time_t agora = agoraSegundos();
    struct tm t;
    localtime_r(&agora, &t);
    long deslocamento = t.tm_gmtoff;
    char sinal = deslocamento < 0 ? '-' : '+';
    if (deslocamento < 0) deslocamento = -deslocamento;
    char buffer[96];
    snprintf(buffer, sizeof(buffer), "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, sinal, (int)(deslocamento / 3600) % 100,
             (int)((deslocamento % 3600) / 60));
    return buffer;
}

}  // namespace nfe_xml

using namespace nfe_xml;

namespace {
// The first element of that name anywhere, as a number; 0 when none.
int inteiroPrimeiro(xmlDocPtr doc, const char* nome) {
    xmlNodePtr n = procura(doc, nome);
    return n ? atoi(texto(n).c_str()) : 0;
}
}  // namespace

// ---------------------------------------------------------------------------
// Object

NFCe::NFCe(int tipo)
    : numeroDocumento(0),
      modelo(0),
      tipoEmissao(1),
      tipoEmissaoCarregado(1),
      documentoEntrada(nullptr),
      numeroGravado(false),
      dadosEntrada(nullptr),
      dadosRetorno(nullptr),
      tipoEntrada(0),
      indiceDocumento(0),
      codErro(0),
      comoRecebido(true),
      codigoRecusaEntrada(0),
      documentoSaida(nullptr),
      infoSerie(nullptr),
      numeroReservado(false),
      semNumero(false),
      ambienteConstruido(-1),
      tpEmisConstruido(-1),
      controleContingencia(nullptr),
      controleSequencial(nullptr) {
    serieDocumento[0] = '\0';
    chaveBuffer[0] = '\0';
    UFbuffer[0] = '\0';
    CNPJbuffer[0] = '\0';
    textoErro[0] = '\0';
    if (tipo == TIPO_NFE) controleSequencial = new ControleSequencialNFe();
    else controleSequencial = new ControleSequencialNFCe();
}

NFCe::~NFCe() {
    devolveNumero();
    free(dadosEntrada);
    free(dadosRetorno);
    delete documentoEntrada;
    delete documentoSaida;
    delete infoSerie;
    delete controleSequencial;
}

void NFCe::devolveNumero() {
    if (infoSerie && numeroReservado && !numeroGravado) controleSequencial->DevolveNumeroNF(infoSerie);
    numeroReservado = false;
}

void NFCe::entradaDados(char* xml) {
    char* copia = duplica(xml);
    if (!documentoEntrada) documentoEntrada = new DocumentoXML();
    documentoEntrada->carregaDocumento(copia);
    assumeEntrada(copia);
}

void NFCe::assumeEntrada(char* copia) {
    free(dadosEntrada);
    dadosEntrada = copia;
    ambienteConstruido = tpEmisConstruido = -1;
    comoRecebido = true;
    codErro = 0;
    codigoRecusaEntrada = 0;
    motivoRecusaEntrada.clear();
    fusoEmissor.clear();
    processaEntrada();
}

bool NFCe::entradaConvertida(xmlDocPtr arvore, bool comoLeitura) {
    DocumentoXML* novo = new DocumentoXML();
    if (novo->adotaArvore(arvore, comoLeitura) != 1) {
        delete novo;
        return false;
    }
    delete documentoEntrada;
    documentoEntrada = novo;
    assumeEntrada(duplica(novo->dados()));
    return true;
}

void NFCe::entradaDados(DocumentoXML* documento) {
    if (!documento) return;
    char* texto = documento->dados();
    char* copia = texto && documento->docXML() ? duplica(texto) : nullptr;
    if (!copia) {
        entradaDados(texto);
        return;
    }
    if (!documentoEntrada) documentoEntrada = new DocumentoXML();
    if (!documentoEntrada->tomaConteudo(*documento)) {
        free(copia);
        entradaDados(texto);
        return;
    }
    assumeEntrada(copia);
}

void NFCe::processaEntrada() {
    xmlNodePtr r = raiz(documentoEntrada);
    if (!r) return;
    Configura* cfg = geral.configuracao;
    if (nomeIgual(r, "Envio") || nomeIgual(r, "CFe")) {
        tipoEntrada = 2;
        if (cfg->ParametroValorNum("AUTO_PREENCHE", 1) == 0) return;
        // The CF-e converter comes with its own code; until then that input
        // stays as it is (kind 2, not built).
        if (nomeIgual(r, "Envio")) {
            xmlNodePtr t = filho(filho(r, "ide"), "tpEmis");
            if (t) tipoEmissao = atoi(texto(t).c_str());
            // Loading runs on the caller's thread, outside the emission: the
            // company goes into a record of this load, never into geral's.
            ConfigEmpresaDB banco;
            converteKovrenaNFCe(geral.consultaEmpresa(CNPJ(), ambiente(), banco));
        } else {
            tipoEmissao = 1;
            converteCFeSATNFCe();
        }
    } else if (nomeIgual(r, "NFe")) {
        tipoEntrada = 1;
        xmlNodePtr ide = filho(filho(r, "infNFe"), "ide");
        xmlNodePtr mod = ide ? filho(ide, "mod") : nullptr;
        if (mod) modelo = atoi(texto(mod).c_str());
        xmlNodePtr t = filho(ide, "tpEmis");
        if (t) tipoEmissao = atoi(texto(t).c_str());
        tipoEmissaoCarregado = tipoEmissao;
    } else if (nomeIgual(r, "nfeProc")) {
        tipoEntrada = 3;
    } else if (nomeIgual(r, "Documento")) {
        if (filho(r, "DocSitCodigo")) tipoEntrada = 5;
        if (filho(r, "SitCodigo")) tipoEntrada = 4;
    }
}

int NFCe::identificaVersao(DocumentoXML* documento) {
    xmlNodePtr r = raiz(documento);
    if (!r) return 0;
    std::string versao;
    if (nomeIgual(r, "Envio")) {
        xmlNodePtr v = nullptr;
        for (xmlNodePtr c = r->children; c && !v; c = c->next)
            if (nomeIgual(c, "Versao")) v = c;
        if (!v) return 0;
        versao = texto(v);
    } else {
        xmlNodePtr inf = nomeIgual(r, "infNFe") ? r : filho(r, "infNFe");
        if (!inf) return 0;
        xmlChar* a = xmlGetProp(inf, BAD_CAST "versao");
        if (!a) return 0;
        versao = (const char*)a;
        xmlFree(a);
    }
    for (char& c : versao)
        if (c == '.') c = '0';
    return atoi(versao.c_str());
}

int NFCe::identificaDocumento(DocumentoXML* documento) {
    if (!documento) return 0;
    int versao = identificaVersao(documento);
    for (int i = 1; i < (int)(sizeof(lista_documentos) / sizeof(lista_documentos[0])); i++)
        if (lista_documentos[i].versao == versao) return i;
    return 0;
}

DocumentoXML* NFCe::falha(int codigo) {
    if (codigo) codErro = codigo;
    delete documentoSaida;
    documentoSaida = nullptr;
    // A number that this build reserved and never used goes back.
    devolveNumero();
    delete infoSerie;
    infoSerie = nullptr;
    return nullptr;
}

unsigned int NFCe::regra(unsigned int codigo, const std::string& motivo) {
    std::string mensagem = mensagemTabelaNFCe((int)codigo);
    if (!motivo.empty()) mensagem += (mensagem.empty() ? "" : ": ") + motivo;
    // Cut whole characters only: the message may quote a long value.
    size_t fim = mensagem.size();
    if (fim >= sizeof(textoErro)) {
        fim = sizeof(textoErro) - 1;
        while (fim > 0 && ((unsigned char)mensagem[fim] & 0xC0) == 0x80) fim--;
    }
    snprintf(textoErro, sizeof(textoErro), "%.*s", (int)fim, mensagem.c_str());
    return codigo;
}

DocumentoXML* NFCe::recusa(int codigo, const std::string& motivo) {
    regra((unsigned int)codigo, motivo);
    Logger.loga(Log::APP, Log::ERRO, 0, "documentoNFCe : recusado codigoErro=[%d] %s", codigo, textoErro);
    return falha(codigo);
}

DocumentoXML* NFCe::documentoNFCe(int incrementarSequencial) {
    if (!documentoEntrada) return nullptr;
    if (!geral.empresa) {
        codErro = 999;
        return nullptr;
    }
    if (!geral.verificaValidadeCertificado(CNPJ(), ambiente())) {
        // Unknown is not expired: the query that would have told did not
        // reach the service, and the host is told where and why.
        const std::string inacessivel = validadeCertificadoInacessivel(CNPJ(), ambiente());
        RecusaCredenciais recusa;
        if (inacessivel.empty() && recusaCredenciaisRegistrada(CNPJ(), ambiente(), &recusa)) {
            // The service refused the keys, and with them the query: no
            // validity was reported, expired or not.
            codErro = recusa.codigo;
            snprintf(textoErro, sizeof textoErro, "Validade do certificado não consultada: %s; nenhum número foi usado",
                     textoRecusaCredenciais(recusa, CNPJ(), false).c_str());
        } else if (inacessivel.empty()) {
            codErro = 103;
        } else {
            codErro = 999;
            snprintf(textoErro, sizeof textoErro,
                     "Validade do certificado desconhecida: a consulta não alcançou o serviço Kovrena em %s",
                     inacessivel.c_str());
        }
        return nullptr;
    }
    if (documentoSaida) return documentoSaida;

    Logger.loga(Log::APP, Log::INFO, 2, "documentoNFCe : inicio formata documento");
    // An input the conversion could not turn into a valid document takes no
    // number and never leaves.
    if (codigoRecusaEntrada) return recusa(codigoRecusaEntrada, motivoRecusaEntrada);
    indiceDocumento = tipoEntrada == 1 ? identificaDocumento(documentoEntrada) : 0;
    if (indiceDocumento == 0) return falha(0);
    documentoSaida = new DocumentoXML();
    if (comoRecebido) {
        documentoSaida->carregaCopia(*documentoEntrada);
        return documentoSaida;
    }
    // The build edits the input's own tree, never copied nor parsed again;
    // the input keeps its text (its tree parsed again only if asked), which
    // is the input as it was when the build fails. A built document becomes
    // the new input (a copy of the output's text) at the end.
    ambienteConstruido = tpEmisConstruido = -1;
    if (!documentoSaida->tomaArvore(*documentoEntrada)) return falha(0);

    devolveNumero();
    delete infoSerie;
    infoSerie = nullptr;
    numeroGravado = false;
    Logger.loga(Log::APP, Log::INFO, 2, "documentoNFCe : preenche");
    semNumero = false;
    esqueceFalhaSequencial();
    numeraEPreencheDadosNF(documentoSaida, incrementarSequencial);
    if (semNumero) return recusa(995, motivoFalhaNumeracao());

    char* chaveCalculada = calcula_chave(documentoSaida);
    if (chaveCalculada && strncmp(chaveCalculada, "NFe", 3) == 0) {
        snprintf(chaveBuffer, sizeof(chaveBuffer), "%s", chaveCalculada + 3);
        documentoSaida->nome(chaveCalculada);
    }
    free(chaveCalculada);
    gravaHashCSRT(documentoSaida);

    textoErro[0] = '\0';
    if (calcularTributosRTCXML(documentoSaida)) return falha(996);
    aplicaTributosIBPTXML(documentoSaida);

    Logger.loga(Log::APP, Log::INFO, 2, "documentoNFCe : verifica erros");
    unsigned int codigo = verificaPreenchimento();
    if (codigo) {
        if (!textoErro[0]) regra(codigo, "");
        Logger.loga(Log::APP, Log::INFO, 2, "documentoNFCe : erro de preenchimento codigoErro=[%d] %s", (int)codigo,
                    textoErro);
        return falha((int)codigo);
    }

    Logger.loga(Log::APP, Log::INFO, 2, "documentoNFCe : trata assinatura");
    xmlDocPtr doc = documentoSaida->docXML();
    xmlNodePtr assinatura = procura(doc, "Signature");
    bool semAssinatura = false;
    if (assinatura &&
        (!temTexto(filho(assinatura, "SignatureValue")) || !assinaOId(assinatura, procura(doc, "infNFe")))) {
        xmlUnlinkNode(assinatura);
        xmlFreeNode(assinatura);
        semAssinatura = true;
    } else if (!assinatura) {
        semAssinatura = true;
    }
    // The text is brought in line with the tree once, after the QR code
    // (the offline digest serialises the tree itself), without a reload:
    // every node the build adds already has its parent's namespace.
    Empresa* empresa = geral.empresa;
    bool qrOk = empresa->isVigenciaAtivaQRv3() ? calcula_qrcode3(documentoSaida) : calcula_qrcode2(documentoSaida);
    if (!qrOk) return falha(0);
    documentoSaida->atualizaTexto();

    // The authority refuses a document its schema refuses: such a document
    // is not sent, and its number goes back.
    if (lista_documentos[indiceDocumento].esquema) {
        Logger.loga(Log::APP, Log::INFO, 2, "documentoNFCe : valida");
        std::string erro;
        if (!esquemaAceito(documentoSaida->docXML(), lista_documentos[indiceDocumento].esquema, semAssinatura, &erro)) {
            Logger.loga(Log::APP, Log::ERRO, 0, "documentoNFCe : DETECTADA FALHA NO SCHEMA XML");
            return recusa(215, erro);
        }
    }

    gravaCopiaDepuracao("ultimoDocConvertido3NFCe.xml", documentoSaida->dados());
    // The output tree stands for the parse of its text since atualizaTexto.
    // The new input is mostly read as text: its tree waits until asked for.
    documentoEntrada->carregaCopiaAdiada(*documentoSaida);
    ambienteConstruido = inteiroPrimeiro(documentoSaida->docXML(), "tpAmb");
    tpEmisConstruido = inteiroPrimeiro(documentoSaida->docXML(), "tpEmis");

    if (infoSerie && infoSerie->serie) {
        int r = numeroReservado ? controleSequencial->ConfirmaNumeroNF(infoSerie)
                                : controleSequencial->GravaNumeroNF(infoSerie);
        if (r != 0) {
            // The reservation stays taken: a number whose fate is unknown is
            // never handed out again.
            numeroReservado = false;
            return recusa(995, motivoFalhaNumeracao());
        }
        numeroGravado = true;
        numeroReservado = false;
        controleSequencial->ExcluiSerieSequencialIniciais();
    } else if (numeroDoHospedeiro && controleSequencial) {
        // A number the host gave: the counter moves past it, so that the
        // library never hands it out for another document.
        info_serie dado;
        dado.ambiente = ambienteConstruido;
        dado.cnpj = duplica(CNPJbuffer);
        dado.serie = duplica(serieDocumento[0] ? serieDocumento : "1");
        dado.numeroNF = numeroDocumento;
        if (controleSequencial->ConfirmaNumeroNF(&dado) != 0)
            Logger.loga(Log::APP, Log::ERRO, 0, "documentoNFCe - numero %lu do host nao registrado no contador",
                        numeroDocumento);
    }
    Logger.loga(Log::APP, Log::INFO, 2, "documentoNFCe : finaliza formata documento");
    return documentoSaida;
}

namespace {
DocumentoXML* cfeCarregado(char* texto) {
    if (!texto) return nullptr;
    DocumentoXML* d = new DocumentoXML(texto);
    free(texto);
    return d;
}
}  // namespace

DocumentoXML* NFCe::documentoSAT() { return cfeCarregado(converteNFCeSAT()); }
DocumentoXML* NFCe::documentoMFE() { return cfeCarregado(converteNFCeMFE()); }

DocumentoXML* NFCe::documento() { return tipoEntrada == 1 ? documentoNFCe(1) : nullptr; }

char* NFCe::documentoDados() { return documento() ? dadosEntrada : nullptr; }

void NFCe::retornoDados(char* texto) {
    char* copia = duplica(texto);
    free(dadosRetorno);
    dadosRetorno = copia;
}

void NFCe::modoContingencia(bool descartar) {
    if (modelo != 65 || tipoEmissao == 9) return;
    tipoEmissao = 9;
    if (descartar && documentoEntrada) {
        delete documentoSaida;
        documentoSaida = nullptr;
        comoRecebido = false;
    }
}

int NFCe::minutosFusoEmissao(xmlNodePtr ide) {
    int minutos = 0;
    if (minutosDoFuso(fusoEmissor, &minutos)) return minutos;
    return minutosFusoUF(texto(filho(ide, "cUF")), nullptr);
}

char* NFCe::chave() {
    if (!chaveBuffer[0]) {
        xmlNodePtr r = raiz(documentoEntrada);
        if (nomeIgual(r, "NFe")) {
            xmlNodePtr inf = filho(r, "infNFe");
            xmlChar* id = inf ? xmlGetProp(inf, BAD_CAST "Id") : nullptr;
            if (id) snprintf(chaveBuffer, sizeof(chaveBuffer), "%s", (const char*)id);
            xmlFree(id);
        }
    }
    return chaveBuffer;
}

char* NFCe::UF() {
    if (!UFbuffer[0]) {
        xmlNodePtr r = raiz(documentoEntrada);
        if (nomeIgual(r, "NFe")) snprintf(UFbuffer, sizeof(UFbuffer), "%s", texto(filho(filho(r, "ide"), "cUF")).c_str());
    }
    return UFbuffer;
}

char* NFCe::CNPJ() {
    if (!CNPJbuffer[0]) {
        xmlNodePtr r = raiz(documentoEntrada);
        xmlNodePtr valor = nullptr;
        if (nomeIgual(r, "Envio")) {
            Logger.loga(Log::APP, Log::INFO, 2, "NFCe::CNPJ - achou Envio");
            valor = filho(filho(r, "emit"), "CNPJ_emit");
        } else if (nomeIgual(r, "NFe")) {
            Logger.loga(Log::APP, Log::INFO, 2, "NFCe::CNPJ - achou NFe");
            valor = filho(filho(r, "emit"), "CNPJ");
        }
        if (valor) {
            Logger.loga(Log::APP, Log::INFO, 2, "NFCe::CNPJ - achou emit/CNPJ");
            snprintf(CNPJbuffer, sizeof(CNPJbuffer), "%s", texto(valor).c_str());
        }
    }
    Logger.loga(Log::APP, Log::INFO, 2, "NFCe::CNPJ - CNPJbuffer=%s", CNPJbuffer);
    return CNPJbuffer;
}

int NFCe::ambiente() {
    if (ambienteConstruido >= 0) return ambienteConstruido;
    return inteiroPrimeiro(documentoEntrada ? documentoEntrada->docXML() : nullptr, "tpAmb");
}

int NFCe::tpEmis() {
    if (tpEmisConstruido >= 0) return tpEmisConstruido;
    return inteiroPrimeiro(documentoEntrada ? documentoEntrada->docXML() : nullptr, "tpEmis");
}

char* NFCe::dataEmissao() {
    xmlDocPtr d = documentoEntrada ? documentoEntrada->docXML() : nullptr;
    xmlNodePtr n = filho(procura(d, "ide"), "dhEmi");
    return n ? duplica(texto(n).c_str()) : nullptr;
}

int NFCe::codigoErro() {
    if (!documentoSaida && codErro == 0) codErro = 999;
    return codErro;
}

const char* NFCe::mensagemErro() {
    if (textoErro[0]) return textoErro;
    return mensagemTabelaNFCe(codigoErro());
}
