// The document manager's receipts, free text, drawer and printer queries,
// all through its print manager.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "config/alertas.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "documents/documento_recibo.h"
#include "foundation/arquivos.h"
#include "foundation/buffer_escrita.h"
#include "foundation/criptografia.h"
#include "foundation/documento_json.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "printing/converte_pdf.h"
#include "printing/imprime_documento.h"
#include "printing/impressora.h"
#include "service/gerente_documentos.h"

namespace {

// Bounds the name alone, in bytes, before the pattern's folder, prefix and suffix are added.
const size_t NOME_RECIBO_MAXIMO = 100;

// A name taken from document data becomes part of a path: only letters,
// digits, '-' and '_', bounded, so it can never leave "recibos".
bool nomeReciboValido(const char* nome) {
    // A document without a name is refused here too, which is how it ends up with no PDF.
    if (!nome || !*nome) return false;
    size_t n = strlen(nome);
    if (n > NOME_RECIBO_MAXIMO) return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)nome[i];
        // Plain ASCII ranges, so the locale has no say: a dot, a slash or any byte of an accented
        // letter refuses the whole name.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The returned document's name: its Id attribute, else its chNFe, else the
// NFS-e verification code of the service's reply or of the document; a DE
// receipt (JSON) without its document, the CDC it names.
std::string nomeRetorno(DocumentoRecibo* r) {
    // In order of preference. Matching on local-name() finds the element whatever namespace the
    // document declares.
    const char* consultas[] = {"(//@Id)[1]", "(//*[local-name()='chNFe'])[1]",
                               "(//*[local-name()='NFSeCodVerificacao'])[1]"};
    DocumentoXML* docs[] = {r->docXMLRetorno(), r->docXML()};
    // The queries are the outer loop, so an Id in either document wins over a chNFe in the
    // returned one; within one query the returned document is asked first.
    for (const char* q : consultas) {
        for (DocumentoXML* d : docs) {
            if (!d) continue;
            if (char* v = d->xpath("%s", q)) return v;
        }
    }
    if (DocumentoJSON* j = r->docJSON())
        if (const char* cdc = j->jpath("/NumCDC")) return cdc;
    // An empty name is not an error for the print: caminhoPDF refuses it and only the PDF is left
    // out.
    return std::string();
}

// "%s" of the PDF path pattern filled with a checked name; "" for none.
std::string caminhoPDF(const char* padrao, const std::string& nome) {
    if (!nomeReciboValido(nome.c_str())) {
        Logger.loga(Log::APP, Log::ERRO, 2, "GerenteDocumentos::imprimeRecibo - nome de recibo invalido, PDF nao gerado");
        return std::string();
    }
    std::string r = padrao;
    // Only the first "%s" is filled: "$BASEDIR/recibos/NFCe%s-C.pdf" with the name "123" gives
    // "$BASEDIR/recibos/NFCe123-C.pdf". The "$BASEDIR" part stays for caminho_traduzido to handle
    // in gravaPDF.
    size_t p = r.find("%s");
    if (p != std::string::npos) r.replace(p, 2, nome);
    return r;
}

// The PDF is a side copy: a missing name, an empty image or a failed write is logged and never
// changes the result of the print.
void gravaPDF(const std::string& caminho, BufferEscrita& imagem) {
    if (caminho.empty() || imagem.Tamanho() == 0) {
        Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::imprimeRecibo - sem imagem ou sem nome: PDF nao gerado");
        return;
    }
    // The translated path is a heap string owned here, still needed by the failure log, so it is
    // freed last.
    char* c = caminho_traduzido(caminho.c_str());
    if (ConverteImagemPDF(c, 0, (const unsigned char*)imagem.Str(), imagem.Tamanho()) != 0)
        Logger.loga(Log::APP, Log::ERRO, 2, "GerenteDocumentos::imprimeRecibo - falha ao gravar %s", c);
    free(c);
}

}  // namespace

// The jobs of one receipt, each with the copy it prints (its PDF pattern,
// for the log).
struct TrabalhosRecibo {
    std::vector<std::pair<TrabalhoImpressao, std::string>> itens;

    // r when every copy reached the printer whole, else 0 (each failed copy
    // logged).
    int aguarda(int r) {
        for (auto& t : itens) {
            // A failed copy does not end the loop: the remaining jobs are still waited for and
            // each failure gets its own log line.
            if (trabalhoConcluido(t.first.aguarda())) continue;
            Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::imprimeRecibo - recibo nao impresso [%s]",
                        t.second.c_str());
            r = 0;
        }
        // Emptied so that a second call does not wait for the same jobs again; it would return its
        // argument unchanged.
        itens.clear();
        return r;
    }
};

int GerenteDocumentos::imprimeReciboAvulso(DocumentoGeral* documento) {
    TrabalhosRecibo trabalhos;
    int r;
    {
        // The lock lasts only to the end of this inner block. The job list is declared outside it
        // because the wait, after the unlock, still needs the jobs.
        std::lock_guard<std::mutex> b(mtxEmissao);
        r = imprimeRecibo(documento, &trabalhos);
    }
    // Waited for outside the emission lock: a printer that is away holds
    // up this call, not the sales.
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::imprimeReciboAvulso - aguarda finalizar impressão");
    return trabalhos.aguarda(r);
}

namespace {

// One receipt's prints: each a fresh image buffer, its job kept for the
// caller to wait for, then the PDF copy when a name was made and the image
// in the document when an element is named.
struct ImpressaoRecibo {
    // Both references must outlive this object; the job list may belong to the caller or to
    // imprimeReciboDocumento itself.
    GerenteDocumentos& dono;
    DocumentoGeral* documento;
    TrabalhosRecibo& trabalhos;
    // Result of the latest print call; it stays 0 when no branch printed anything.
    int r = 0;

    // Runs chamada at once, before returning, so the lambdas passed in may capture their caller's
    // locals by reference.
    template <class Chamada>
    void imprime(const char* padraoPDF, const std::string& nome, const char* elemento, Chamada chamada) {
        // A new buffer for each copy keeps the establishment's image out of the consumer's PDF.
        BufferEscrita imagem;
        TrabalhoImpressao t;
        r = chamada(&imagem, &t);
        // The copy named by its PDF pattern: the document's name holds its
        // access key, which the log never shows.
        if (t.impressora) trabalhos.itens.emplace_back(t, padraoPDF ? padraoPDF : "");
        gravaPDF(padraoPDF ? caminhoPDF(padraoPDF, nome) : std::string(), imagem);
        // Comes after the print because the call above is what fills the image.
        if (elemento) dono.adicionaBitmapRecibo(documento, &imagem, elemento);
    }
};

// The copies of an NFC-e in contingency: the establishment's (unless the
// company prints one copy only) and the consumer's.
void imprimeNFCeContingencia(ImpressaoRecibo& x, ImprimeDocumento* impressao, char* texto, ParametrosDocumento* p,
                             const std::string& nome) {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::imprimeRecibo - imprimeNFCe contingencia");
    Empresa* e = geral.empresa;
    char estab[] = "Via estabelecimento", cons[] = "Via consumidor";
    // Only the value 1 drops this copy; with no company loaded both are printed.
    if (!e || e->IMPRIMIRUMAVIACONTINGENCIA != 1)
        x.imprime("$BASEDIR/recibos/NFCe%s-E.pdf", nome, "BitmapComprovViaEstabBase64",
                  [&](BufferEscrita* b, TrabalhoImpressao* t) {
                      return impressao->imprimeNFCe(texto, nullptr, nullptr, estab, p, b, t);
                  });
    // Printed in both cases. The "-C" and "-E" suffixes keep the two PDFs apart, as both copies
    // share one name.
    x.imprime("$BASEDIR/recibos/NFCe%s-C.pdf", nome, "BitmapComprovViaConsBase64",
              [&](BufferEscrita* b, TrabalhoImpressao* t) {
                  return impressao->imprimeNFCe(texto, nullptr, nullptr, cons, p, b, t);
              });
}

// A returned document, printed by the kind of receipt it is.
void imprimeDoRecibo(ImpressaoRecibo& x, ImprimeDocumento* impressao, DocumentoRecibo* recibo,
                     ParametrosDocumento* p) {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::imprimeRecibo - DocRecibo");
    // Worked out once, so that all the copies of a receipt carry the same name.
    std::string nome = nomeRetorno(recibo);
    char* texto = recibo->dadosDocumentoRetorno();
    // The DE prints take only this text, while the NFC-e and SAT prints take the whole parameter
    // object.
    char* promo = p->mensagemPromocional;
    switch (recibo->tipoRecibo()) {
    case DocumentoRecibo::RECIBO_NFCE:
        Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::imprimeRecibo - imprimeNFCe");
        x.imprime("$BASEDIR/recibos/NFCe%s.pdf", nome, "BitmapComprovViaConsBase64", [&](BufferEscrita* b, TrabalhoImpressao* t) {
            return impressao->imprimeNFCe(texto, nullptr, nullptr, nullptr, p, b, t);
        });
        break;
    case DocumentoRecibo::RECIBO_NFCE_CONTINGENCIA:
        imprimeNFCeContingencia(x, impressao, texto, p, nome);
        break;
    case DocumentoRecibo::RECIBO_DE:
        Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::imprimeRecibo - imprimeDE");
        x.imprime("$BASEDIR/recibos/DE%s.pdf", nome, nullptr, [&](BufferEscrita* b, TrabalhoImpressao* t) {
            return impressao->imprimeDE(texto, nullptr, nullptr, nullptr, promo, b, t);
        });
        break;
    // The braces are required: C++ does not let the later case labels jump past the initialisation
    // of cons.
    case DocumentoRecibo::RECIBO_DE_CONTINGENCIA: {
        Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::imprimeRecibo - imprimeDE contingencia");
        char cons[] = "Via consumidor";
        x.imprime("$BASEDIR/recibos/DE%s-C.pdf", nome, nullptr, [&](BufferEscrita* b, TrabalhoImpressao* t) {
            return impressao->imprimeDE(texto, nullptr, nullptr, cons, promo, b, t);
        });
        break;
    }
    case DocumentoRecibo::RECIBO_CFE:
        Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::imprimeRecibo - imprimeSAT");
        x.imprime("$BASEDIR/recibos/%s.pdf", nome, nullptr,
                  [&](BufferEscrita* b, TrabalhoImpressao* t) { return impressao->imprimeSAT(texto, nullptr, nullptr, p, b, t); });
        break;
    case DocumentoRecibo::RECIBO_CFE_CANCELAMENTO:
        Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::imprimeRecibo - imprimeSATcanc");
        // The "Canc" suffix gives the cancellation its own file even when its name equals that of
        // the sale.
        x.imprime("$BASEDIR/recibos/%sCanc.pdf", nome, nullptr,
                  [&](BufferEscrita* b, TrabalhoImpressao* t) { return impressao->imprimeSATcanc(texto, nullptr, nullptr, b, t); });
        break;
    case DocumentoRecibo::RECIBO_NFSE:
        Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::imprimeRecibo - imprimeNFSe");
        x.imprime("$BASEDIR/recibos/%s.pdf", nome, nullptr,
                  [&](BufferEscrita* b, TrabalhoImpressao* t) { return impressao->imprimeNFSe(texto, nullptr, nullptr, b, t); });
        break;
    // Other kinds print nothing, and the result stays 0.
    default:
        break;
    }
}

}  // namespace

// Prints the receipt that suits the document's type and returns the print's result. It also
// returns 0 when there was nothing to print, so a 0 alone does not tell a skipped receipt from a
// failed one.
int GerenteDocumentos::imprimeReciboDocumento(DocumentoGeral* documento, TrabalhosRecibo* pendentes) {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::imprimeRecibo - inicio");
    // The null test must come first, since the tests after it use the document. A pending document
    // is not printed here, nor one whose parameters turn receipts off.
    if (!documento || documento->estaPendente() || documento->parametros().impressaoRecibo == 0 || !impressao) {
        Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::imprimeRecibo - fim");
        return 0;
    }
    Logger.loga(Log::APP, Log::INFO, 2,
                "GerenteDocumentos::imprimeRecibo - validou documento, pendência e auto-impressão");
    ParametrosDocumento* p = &documento->parametros();
    TrabalhosRecibo proprios;
    // With pendentes given, the jobs go to the caller's list and outlive this call; otherwise they
    // go to the local one, which is declared before x because x refers to it.
    ImpressaoRecibo x{*this, documento, pendentes ? *pendentes : proprios};
    // The cast below rests on this test: only a document whose type is DOC_RECIBO may be treated
    // as a DocumentoRecibo.
    if (documento->tipo() == DOC_RECIBO) {
        imprimeDoRecibo(x, impressao, static_cast<DocumentoRecibo*>(documento), p);
    } else if (documento->tipo() == DOC_NFSE || documento->tipo() == DOC_NFSE_CONTINGENCIA) {
        Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::imprimeRecibo - imprimeNFSe");
        // A null name becomes an empty one, as std::string cannot be built from null; the receipt
        // then prints without a PDF.
        std::string nome = documento->nome() ? documento->nome() : "";
        x.imprime("$BASEDIR/recibos/NFSe%s.pdf", nome, nullptr, [&](BufferEscrita* b, TrabalhoImpressao* t) {
            return impressao->imprimeNFSe(documento->dados(), nullptr, nullptr, b, t);
        });
    } else if (documento->tipo() == DOC_CFE_SAT_ASSINADO) {
        Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::imprimeRecibo - imprimeSAT assinado");
        std::string nome = documento->nome() ? documento->nome() : "";
        x.imprime("$BASEDIR/recibos/CFe%s.pdf", nome, nullptr,
                  [&](BufferEscrita* b, TrabalhoImpressao* t) { return impressao->imprimeSAT(documento->dados(), nullptr, nullptr, p, b, t); });
    }
    int r = x.r;
    // A caller that passed its own list does the waiting itself, so it is not done twice. When
    // neither applies, r is only what the print call returned.
    if (p->aguardarImpressao && !pendentes) {
        Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::imprimeRecibo - aguarda finalizar impressão");
        // Each copy's own job: a receipt counts as printed only when every
        // copy reached the printer whole.
        r = x.trabalhos.aguarda(r);
        Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::imprimeRecibo - finalizou impressão");
    }
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::imprimeRecibo - fim");
    return r;
}

// Stores the printed image as base64 in the document's XML, under the element called nome. It
// returns 0 on every path, so the result does not tell whether the image was added.
int GerenteDocumentos::adicionaBitmapRecibo(DocumentoGeral* recibo, BufferEscrita* imagem, const char* nome) {
    if (!recibo || !imagem || !nome || !recibo->docXML()) return 0;
    DocumentoXML* xml = recibo->docXML();
    xmlNodePtr documento = xml->xpathNodo("(//*[local-name()='Documento'])[1]");
    if (!documento) return 0;
    char* canal = geral.config.ParametroValorStr("IMPRESSORA_CANAL");
    // Compares only the first six characters, so a channel that merely starts with "BITMAP" counts
    // as well. With any other channel the document is left unchanged.
    bool bitmap = canal && strncmp(canal, "BITMAP", 6) == 0;
    free(canal);
    if (!bitmap) return 0;
    char* b64 = base64((const unsigned char*)imagem->Str(), (long)imagem->Tamanho());
    if (!b64) return 0;
    // An element already there has its content replaced, so printing the receipt again does not
    // add a second image. Base64 text has no characters that XML needs escaped, so it can be set
    // as it is.
    xmlNodePtr achado = xmlProcuraElemento(documento->children, nome);
    if (achado) xmlNodeSetContent(achado, (const xmlChar*)b64);
    else xmlNewTextChild(documento, nullptr, (const xmlChar*)nome, (const xmlChar*)b64);
    free(b64);
    // Called only once the tree has changed; the early returns above leave the document as it was.
    xml->sincroniza();
    return 0;
}

// The image buffer exists just for the call and is dropped afterwards: free text leaves no PDF.
// Empty text or a missing print manager gives 0.
int GerenteDocumentos::imprimeTexto(const char* texto) {
    if (!texto || !*texto || !impressao) return 0;
    BufferEscrita imagem;
    return impressao->imprimeTexto(nullptr, texto, &imagem);
}

// Without a print manager the answer is -1, unlike the print methods here, which give 0.
int GerenteDocumentos::abrirGaveta(char* nome, int pino, int t1, int t2) {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::abrirGaveta - ini");
    if (!impressao) return -1;
    return impressao->abrirGaveta(nome, pino, t1, t2);
}

// Without a print manager the answer is a single space on the heap, never null, and the caller has
// to free it.
char* GerenteDocumentos::obtemModeloImpressora() {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::obtemModeloImpressora - ini");
    return impressao ? impressao->obtemModeloImpressora(nullptr) : strdup(" ");
}

// Has the same heap-allocated fallback as the model query.
char* GerenteDocumentos::obtemVersaoFirmwareImpressora() {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::obtemVersaoFirmwareImpressora - ini");
    return impressao ? impressao->obtemVersaoFirmwareImpressora(nullptr) : strdup(" ");
}

// Without a print manager it answers with a fixed status text, again a heap copy, so the caller
// gets a string in the usual form.
char* GerenteDocumentos::obtemStatusImpressora() {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::obtemStatusImpressora - ini");
    return impressao ? impressao->obtemStatusImpressora(nullptr) : strdup("01001000");
}

// Falls back to a heap-allocated space, like the model and firmware queries.
char* GerenteDocumentos::obtemNomeFabricanteImpressora() {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::obtemNomeFabricanteImpressora - ini");
    return impressao ? impressao->obtemNomeFabricanteImpressora(nullptr) : strdup(" ");
}

// Builds a receipt from the document's own error, so a failure can be returned like any other
// reply. The new object belongs to the caller.
DocumentoGeral* GerenteDocumentos::reciboErroGenerico(DocumentoGeral* documento) {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::reciboErroGenerico - iniciando");
    // A null document or an error code of 0 is reported as 999, so the receipt never carries code
    // 0.
    int codigo = documento && documento->codigoErro() ? documento->codigoErro() : 999;
    const char* msg = documento && documento->mensagemErro() ? documento->mensagemErro() : "Erro desconhecido";
    std::string m;
    // The message becomes element text, where a raw angle bracket or ampersand could break the
    // XML. Going one character at a time means the ampersands of the entities just written are not
    // escaped again.
    for (const char* c = msg; *c; c++) {
        switch (*c) {
        case '<': m += "&lt;"; break;
        case '>': m += "&gt;"; break;
        case '&': m += "&amp;"; break;
        default: m += *c;
        }
    }
    std::string texto = "<Mensagem><MensagemItem><Codigo>" + std::to_string(codigo) + "</Codigo><Descricao>" + m +
                        "</Descricao><Documentos></Documentos></MensagemItem></Mensagem>";
    DocumentoRecibo* r = new DocumentoRecibo();
    r->carregaDados(&texto[0]);
    return r;
}

// Returns 1 whether or not anything was printed. The text is owned here and freed on both paths;
// free accepts null.
int GerenteDocumentos::imprimeAlertas() {
    char* texto = alertaGlobal.imprime();
    if (texto && *texto && impressao) impressao->imprimeTexto(nullptr, texto, nullptr);
    free(texto);
    return 1;
}
