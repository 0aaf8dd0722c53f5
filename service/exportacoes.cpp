// The library's exported C interface: each function logs its call, runs the
// lazy start-up, makes one call into the core and keeps the result in its
// buffer. No business logic lives here, and no exception leaves: each body
// runs behind the barrier, which answers the function's failure result.
#include "KovrenaFramework.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <type_traits>

#include "config/configura.h"
#include "config/estado.h"
#include "documents/leitura_entrada.h"
#include "foundation/arquivos.h"
#include "foundation/digitos.h"
#include "foundation/json_xml.h"
#include "foundation/log.h"
#include "foundation/mascara.h"
#include "foundation/mascara_segredos.h"
#include "foundation/texto.h"
#include "service/barreira.h"
#include "service/configuracao_gerente.h"
#include "service/fachada.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "service/registro_envio.h"

namespace {

// Once the process is ending (past the library's exit handlers) or the
// library is being unloaded, its objects may already be gone: every export
// then answers its failure result without touching them or the log.
template <typename Falha, typename Corpo>
auto exporta(const char* funcao, Falha falha, Corpo corpo) noexcept -> decltype(corpo()) {
    if (bibliotecaEncerrada()) {
        // Falha comes in two kinds: a plain value such as 0, -1 or nullptr, returned as it is, or
        // a callable such as TextoDeErro, which fills a buffer at the moment of failure. The test
        // must stay constexpr, since calling an int would not compile. The result converts to
        // whatever corpo returns.
        if constexpr (std::is_invocable_v<Falha>)
            return falha();
        else
            return falha;
    }
    // A caller that enters again has taken the replies of its earlier
    // calls: their ledger rows and outbox files go now.
    entregaRegistrosEnvio();
    // The barrier gets the same falha, so a body that throws and a library that has ended answer
    // alike. An export whose body calls emite passes through here twice: the inner failure comes
    // back to the outer body as an ordinary reply, not as an exception.
    return barreira(funcao, falha, corpo);
}

// An export's input or reply in the log, masked; masked only when the line
// is written (the whole document would be scanned for a dropped line).
void logaMascarado(const char* rotulo, const char* texto) {
    // The level and number must match those of the loga call below. If only one is changed, either
    // a wanted line is lost here or a document is masked for a line that is then dropped.
    if (!Logger.registra(Log::INFO, 2)) return;
    // The text itself when it holds no secret: no copy of a whole document.
    std::string guarda;
    // guarda has to outlive the loga call, because the masked text may be held in it.
    Logger.loga(Log::APP, Log::INFO, 2, "%s=%s", rotulo, mascaraSegredos(texto, guarda));
}

// One result buffer per export and per calling thread: a text stays valid
// until the same thread calls the same export again (or ends), whatever
// other threads call in the meantime.
struct BuffersDaThread {
    // Each buffer starts as NULL, so the first release does nothing. The blocks are given back
    // with free, so only malloc-style heap texts may be stored here, never a literal. A new buffer
    // must also be added to the destructor's list.
    char* emiteDocumento = nullptr;
    char* emitir = nullptr;
    char* emiteDocumentoJSON = nullptr;
    char* emiteDocumentoJSONxml = nullptr;   // the XML reply it converted
    char* emiteContingencia = nullptr;
    char* enviaPendentesQuantidade = nullptr;
    char* enviarPendientesCantidad = nullptr;
    char* relatorioPendentes = nullptr;
    char* informePendientes = nullptr;
    char* relatorioPendentesErro = nullptr;
    char* obtemDataHoraUF = nullptr;
    char* obtemParametro = nullptr;
    char* alertas = nullptr;
    // What an empty print argument prints: the reply of the emission or
    // Spanish resend call this thread made last, in that call's own buffer.
    char** ultimaEmissao = &emiteDocumento;

    // Needed because declaring the deleted copy constructor below suppresses the implicit default
    // one.
    BuffersDaThread() = default;
    // A copy would free the same blocks a second time, and its ultimaEmissao would still point
    // into the object it was copied from.
    BuffersDaThread(const BuffersDaThread&) = delete;
    BuffersDaThread& operator=(const BuffersDaThread&) = delete;
    ~BuffersDaThread() {
        // Runs when the thread ends, so a reply must not be used after the thread that asked for
        // it is gone. ultimaEmissao is left out because it points at one of these members and owns
        // nothing.
        for (char* b : {emiteDocumento, emitir, emiteDocumentoJSON, emiteDocumentoJSONxml, emiteContingencia,
                        enviaPendentesQuantidade, enviarPendientesCantidad, relatorioPendentes, informePendientes,
                        relatorioPendentesErro, obtemDataHoraUF, obtemParametro, alertas})
            free(b);
    }
};

BuffersDaThread& buffers() {
    // Built at the thread's first call and separate for each thread. A reference or member address
    // taken from it must not be handed to another thread.
    thread_local BuffersDaThread b;
    return b;
}

// The buffers receive heap copies of these two texts, since their content is freed later. The
// literal itself goes out only once the library has ended.
const char* const ERRO_XML = "<erro/>";
const char* const ERRO_JSON = "{\"Mensaje\": \"error\"}";

void libera(char** buffer) {
    // Clearing the pointer makes a second release harmless. Exports rely on this: many release at
    // the start of the call, and guarda releases again when the reply arrives.
    free(*buffer);
    *buffer = nullptr;
}

// Takes a heap text from the core: the buffer keeps that very block.
void guarda(char** buffer, char* texto) {
    // The old block goes first, so texto must never be the block the buffer already holds: it
    // would be freed and then stored.
    libera(buffer);
    *buffer = texto;
}

void guardaOuPadrao(char** buffer, char* texto, const char* padrao) {
    if (texto) guarda(buffer, texto);
    else {
        // A NULL reply becomes a heap copy of padrao. When emiteDocumento gives NULL, for
        // instance, the host receives "<erro/>" instead of a null pointer.
        libera(buffer);
        *buffer = duplica(padrao);
    }
}

// Failure result of a function that answers in a result buffer: the
// calling thread's buffer then holds the error text. Past the library's end
// a thread's buffers may already be gone: the fixed text itself.
struct TextoDeErro {
    // A pointer to member only names the buffer. The thread's object is looked up when the failure
    // happens, so building a TextoDeErro touches nothing that may already be destroyed.
    char* BuffersDaThread::*buffer;
    const char* texto;
    char* operator()() const noexcept {
        // The cast only fits the exports' return type. The text is still a literal, which must be
        // neither written to nor freed.
        if (bibliotecaEncerrada()) return const_cast<char*>(texto);
        char*& b = buffers().*buffer;
        // The body may have stopped before or after filling the buffer. Releasing it covers both
        // cases, since libera accepts an empty one.
        libera(&b);
        b = duplica(texto);
        return b;
    }
};

const char* ou(const char* s) {
    // Passing NULL to a %s conversion is undefined behaviour, so host arguments that are logged
    // unmasked go through here first.
    return s ? s : "(null)";
}

void inicia() {
    // For exports that name no folder. The two directory exports call
    // iniciaGerenciamentoDocumentosNaBase instead, and must not call this one first, or the
    // start-up would happen without their folder.
    iniciaGerenciamentoDocumentos(nullptr, nullptr);
}

void logaConfigura(const char* funcao, const char* parametro, const char* valor) {
    // The parameter's name decides whether its value is masked; the name itself is logged in
    // clear. A key missing from chaveMascarada would therefore show its value in the log.
    std::string v = mascaraParaLog(valor, Configura::chaveMascarada(parametro), "(null)");
    Logger.loga(Log::APP, Log::INFO, 2, "%s parametro=%s valor=%s", funcao, ou(parametro), v.c_str());
}

// Text of a JSON argument: a text that begins with '{' as given, anything
// else a file to read.
char* argumentoJSON(const char* arg, const char* rotulo) {
    if (!arg) return nullptr;
    // Only the first character is looked at, so a text with a blank before the brace is taken for
    // a file name. The inline text is duplicated so that the caller can free the result the same
    // way in both cases.
    if (arg[0] == '{') return duplica(arg);
    char* dados = leArquivoEntrada(arg);
    // The export has already logged the argument, but for a file that was only its name. This line
    // adds the content that was read.
    logaMascarado((std::string("KovrenaFramework_EmiteDocumentoJSON ") + rotulo).c_str(), dados);
    return dados;
}

int imprime(const char* funcao, const char* xmlEntrada, const char* xmlParametros) {
    (void)funcao;
    // The double indirection reads what the last emission's buffer holds now. After
    // KovrenaFramework_Emitir, for example, an empty argument prints the text in the emitir
    // buffer. In a thread that has emitted nothing the buffer is NULL, and NULL is what
    // imprimeDocumento receives.
    const char* texto = (xmlEntrada && *xmlEntrada) ? xmlEntrada : *buffers().ultimaEmissao;
    return imprimeDocumento(texto, xmlParametros);
}

// The emission behind the emission exports, answering in the calling
// thread's buffer of that export.
char* emite(char* BuffersDaThread::*membro, const char* xmlEntrada, const char* xmlParametro) {
    // The name is fixed, so emissions made through the JSON and contingency exports also appear in
    // the log as KovrenaFramework_EmiteDocumento. The member chosen by the caller keeps their
    // replies apart.
    return exporta("KovrenaFramework_EmiteDocumento", TextoDeErro{membro, ERRO_XML}, [&] {
        BuffersDaThread& b = buffers();
        char** buffer = &(b.*membro);
        // From here on the reply of this thread's earlier call is gone, so neither argument may
        // point into it.
        libera(buffer);
        // Set before the work starts, so a failed emission also counts as the last one: an empty
        // print argument then refers to its error text, not to an older reply.
        b.ultimaEmissao = buffer;
        inicia();
        verificaEfetuaConsultasKovrena();
        logaMascarado("KovrenaFramework_EmiteDocumento xmlEntrada", xmlEntrada);
        logaMascarado("KovrenaFramework_EmiteDocumento xmlParametro", xmlParametro);
        guardaOuPadrao(buffer, emiteDocumento(xmlEntrada, xmlParametro), ERRO_XML);
        // Logged from the buffer, after the default was put in, so the line shows what the host
        // really receives.
        logaMascarado("KovrenaFramework_EmiteDocumento dadosRet", *buffer);
        return *buffer;
    });
}

}  // namespace

extern "C" {

char* KovrenaFramework_EmiteDocumento(const char* xmlEntrada, const char* xmlParametro) {
    return emite(&BuffersDaThread::emiteDocumento, xmlEntrada, xmlParametro);
}

char* KovrenaFramework_Emitir(const char* jsonEntrada, const char* jsonParametros) {
    // __func__ is evaluated outside the lambda and so gives the export's name; inside the body it
    // would name the lambda's call operator. That is why the log texts in the body spell the name
    // out.
    return exporta(__func__, TextoDeErro{&BuffersDaThread::emitir, ERRO_JSON}, [&] {
        libera(&buffers().emitir);
        buffers().ultimaEmissao = &buffers().emitir;
        inicia();
        logaMascarado("KovrenaFramework_Emitir jsonEntrada", jsonEntrada);
        logaMascarado("KovrenaFramework_Emitir jsonParametros", jsonParametros);
        verificaEfetuaConsultasKovrena();
        char* r = emiteDocumentoPY(jsonEntrada, jsonParametros);
        // Only a real reply is logged, and before it is stored: when r is NULL the host gets
        // ERRO_JSON and this line is not written.
        if (r) logaMascarado("KovrenaFramework_Emitir dadosRet", r);
        guardaOuPadrao(&buffers().emitir, r, ERRO_JSON);
        return buffers().emitir;
    });
}

const char* KovrenaFramework_EmiteDocumentoJSON(const char* jsonEntrada, const char* jsonParametros) {
    // Both arguments are turned into XML, emitted through emite, and the XML reply is turned back
    // into JSON. A failure in these conversions answers NULL, while a failure inside the emission
    // arrives as "<erro/>" and is converted like any other reply.
    return exporta(__func__, nullptr, [&] {
        libera(&buffers().emiteDocumentoJSON);
        logaMascarado("KovrenaFramework_EmiteDocumentoJSON jsonEntrada", jsonEntrada);
        logaMascarado("KovrenaFramework_EmiteDocumentoJSON jsonParametros", jsonParametros);
        char* doc = argumentoJSON(jsonEntrada, "jsonDocEntrada");
        char* par = argumentoJSON(jsonParametros, "jsonDocParametros");
        char* xmlDoc = converteDocumentoJsonToXml(doc);
        char* xmlPar = converteParametrosJsonToXml(par);
        // The reply lives in emiteDocumentoJSONxml, so it is not freed below, and a text obtained
        // earlier from KovrenaFramework_EmiteDocumento stays valid. emite also makes this buffer
        // the last emission, so an empty print argument prints the XML, not the JSON.
        char* resposta = emite(&BuffersDaThread::emiteDocumentoJSONxml, xmlDoc, xmlPar);
        // Stored directly, without guarda, because the buffer was released at the start of the
        // body and emite works on another one.
        buffers().emiteDocumentoJSON = converteDocumentoXmlToJson(resposta);
        logaMascarado("KovrenaFramework_EmiteDocumentoJSON dadosRet", buffers().emiteDocumentoJSON);
        // These four are separate heap blocks owned here. Any of them may be NULL, which free
        // accepts.
        free(doc);
        free(par);
        free(xmlDoc);
        free(xmlPar);
        return buffers().emiteDocumentoJSON;
    });
}

const char* KovrenaFramework_EmiteContingencia(const char* xmlEntrada) {
    // The return type is spelled out because the body returns both nullptr and a char*, from which
    // no single type can be deduced.
    return exporta(__func__, TextoDeErro{&BuffersDaThread::emiteContingencia, ERRO_XML}, [&]() -> const char* {
        logaMascarado("KovrenaFramework_EmiteContingencia xmlEntrada", xmlEntrada);
        // Leaves before any buffer is touched: the text of an earlier contingency call stays valid
        // and the last emission is unchanged.
        if (!xmlEntrada) return nullptr;
        std::string texto = "<Contingencia>";
        // A byte-order mark or declaration inside the wrapper would make it unparsable.
        char* lido = xmlEntrada[0] == '<' ? nullptr : leArquivoEntrada(xmlEntrada);
        // A leading '<' marks the argument as the document itself, anything else as a file to
        // read. The result is a block of its own, so it and lido are freed separately. For
        // example, "<A/>" becomes "<Contingencia><A/></Contingencia>".
        char* documento = removeDeclaracaoXML(xmlEntrada[0] == '<' ? xmlEntrada : lido);
        if (documento) texto += documento;
        free(documento);
        free(lido);
        texto += "</Contingencia>";
        std::string parametros = "<ParametrosAdicionais><ImpressaoRecibo>0</ImpressaoRecibo></ParametrosAdicionais>";
        // The release of the buffer, the start-up and the change of last emission all happen
        // inside emite, so none of them is repeated here.
        return emite(&BuffersDaThread::emiteContingencia, texto.c_str(), parametros.c_str());
    });
}

int KovrenaFramework_ImprimeDocumento(const char* xmlEntrada) {
    return exporta(__func__, 0, [&] {
        inicia();
        // Logs the argument as the host gave it. An empty one is logged empty, even though the
        // last emission's reply is what gets printed.
        logaMascarado("KovrenaFramework_ImprimeDocumento xmlEntrada", xmlEntrada);
        return imprime("KovrenaFramework_ImprimeDocumento", xmlEntrada, nullptr);
    });
}

int KovrenaFramework_ImprimeDocumentoEx(const char* xmlEntrada, const char* xmlParametros) {
    return exporta(__func__, 0, [&] {
        inicia();
        logaMascarado("KovrenaFramework_ImprimeDocumentoEx xmlEntrada", xmlEntrada);
        logaMascarado("KovrenaFramework_ImprimeDocumentoEx xmlParametros", xmlParametros);
        return imprime("KovrenaFramework_ImprimeDocumentoEx", xmlEntrada, xmlParametros);
    });
}

int KovrenaFramework_ImprimirDE(const char* xmlEntrada) {
    return exporta(__func__, 0, [&] {
        inicia();
        logaMascarado("KovrenaFramework_ImprimirDE xmlEntrada", xmlEntrada);
        return imprime("KovrenaFramework_ImprimirDE", xmlEntrada, nullptr);
    });
}

int KovrenaFramework_ImprimeTexto(const char* texto) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ImprimeTexto - ini texto=%s", ou(texto));
        // Here an empty text means nothing to print and answers 0 without reaching the printer,
        // unlike the document exports, where it stands for the last emission.
        int r = (texto && *texto) ? gerente.imprimeTexto(texto) : 0;
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ImprimeTexto - fim");
        return r;
    });
}

int KovrenaFramework_AbrirGaveta(unsigned int pino, int tON, int tOFF) {
    return exporta(__func__, 0, [&] {
        inicia();
        // The casts match %d, so a value beyond the int range shows as negative: 4294967295 is
        // logged as -1.
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_AbrirGaveta - ini pino=%d, tON=%d, tOFF=%d", (int)pino, tON, tOFF);
        // The line above logs the host's raw values; the drawer gets the ones parametrosGaveta
        // returns, which are what to check when the two seem to disagree.
        ParametrosGaveta p = parametrosGaveta(pino, tON, tOFF);
        int r = gerente.abrirGaveta(nullptr, p.pino, p.tON, p.tOFF);
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_AbrirGaveta - fim");
        return r;
    });
}

int KovrenaFramework_EnviaDocumentosPendentes(void) {
    // A stopped call answers -1 here and in the Spanish twin below; the other int exports answer
    // 0.
    return exporta(__func__, -1, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_EnviaDocumentosPendentes");
        return enviaDocumentosPendentes();
    });
}

int KovrenaFramework_EnviarDocumentosPendientes(void) {
    return exporta(__func__, -1, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_EnviarDocumentosPendientes");
        return enviaDocumentosPendentes();
    });
}

const char* KovrenaFramework_EnviaDocumentosPendentesQuantidade(unsigned int quantidade) {
    return exporta(__func__, TextoDeErro{&BuffersDaThread::enviaPendentesQuantidade, ERRO_XML}, [&] {
        libera(&buffers().enviaPendentesQuantidade);
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_EnviaDocumentosPendentesQuantidade - quantidade=%d", (int)quantidade);
        guardaOuPadrao(&buffers().enviaPendentesQuantidade, enviaDocumentosPendentesQuantidade((int)quantidade), ERRO_XML);
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_EnviaDocumentosPendentesQuantidade dadosRet=%s",
                    buffers().enviaPendentesQuantidade);
        return buffers().enviaPendentesQuantidade;
    });
}

const char* KovrenaFramework_EnviarDocumentosPendientesCantidad(unsigned int cantidad) {
    return exporta(__func__, TextoDeErro{&BuffersDaThread::enviarPendientesCantidad, ERRO_XML}, [&] {
        libera(&buffers().enviarPendientesCantidad);
        // This call becomes the last emission, so an empty print argument prints its reply. The
        // Portuguese twin above leaves the last emission as it was.
        buffers().ultimaEmissao = &buffers().enviarPendientesCantidad;
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_EnviarDocumentosPendientesCantidad - cantidad=%d", (int)cantidad);
        guardaOuPadrao(&buffers().enviarPendientesCantidad, enviaDocumentosPendentesQuantidade((int)cantidad), ERRO_XML);
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_EnviarDocumentosPendientesCantidad dadosRet=%s",
                    buffers().enviarPendientesCantidad);
        return buffers().enviarPendientesCantidad;
    });
}

const char* KovrenaFramework_RelatorioPendentes(void) {
    return exporta(__func__, TextoDeErro{&BuffersDaThread::relatorioPendentes, ERRO_XML}, [&] {
        libera(&buffers().relatorioPendentes);
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_RelatorioPendentes");
        guardaOuPadrao(&buffers().relatorioPendentes, listaPendentes(1), ERRO_XML);
        return buffers().relatorioPendentes;
    });
}

const char* KovrenaFramework_InformePendientes(void) {
    return exporta(__func__, nullptr, [&]() -> const char* {
        // A reference to the buffer's pointer, so the assignment below stores into the thread's
        // object. The old text is released only after the start-up, just before the new one is
        // fetched.
        char*& retorno = buffers().informePendientes;
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_InformePendientes");
        libera(&retorno);
        // A NULL list is passed on as NULL, whereas KovrenaFramework_RelatorioPendentes replaces
        // it with "<erro/>". Hosts of this export have to test for NULL.
        retorno = listaPendentes(2);
        return retorno;
    });
}

const char* KovrenaFramework_RelatorioPendentesErro(void) {
    return exporta(__func__, nullptr, [&]() -> const char* {
        char*& retornarInfo = buffers().relatorioPendentesErro;
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_RelatorioPendentesErro");
        libera(&retornarInfo);
        retornarInfo = listaPendentesErro();
        return retornarInfo;
    });
}

int KovrenaFramework_QuantidadeDocumentosPendentesErro(void) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_QuantidadeDocumentosPendentesErro");
        return quantidadeDocumentosPendentesErro();
    });
}

int KovrenaFramework_Configura(const char* parametro, const char* valor) {
    return exporta(__func__, 0, [&] {
        inicia();
        logaConfigura("KovrenaFramework_Configura", parametro, valor);
        return configuraPeloHost("KovrenaFramework_Configura", parametro, valor, false);
    });
}

int KovrenaFramework_Configurar(const char* parametro, const char* valor) {
    return exporta(__func__, 0, [&] {
        inicia();
        logaConfigura("KovrenaFramework_Configurar", parametro, valor);
        // Apart from the name, the last argument is all that separates this call from
        // KovrenaFramework_Configura. The directory and environment pairs follow the same pattern:
        // false for the Portuguese export, true for the Spanish one.
        return configuraPeloHost("KovrenaFramework_Configurar", parametro, valor, true);
    });
}

int KovrenaFramework_ConfiguraDados(const char* dadosArquivo) {
    return exporta(__func__, 0, [&] {
        inicia();
        // The whole text is masked by the same key rule logaConfigura uses, so a key added to
        // chaveMascarada is covered in both places.
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ConfiguraDados dadosArquivo=%s",
                    mascaraDadosConfiguracao(dadosArquivo, Configura::chaveMascarada).c_str());
        return 1;
    });
}

int KovrenaFramework_ConfiguraDiretorio(const char* diretorio) {
    return exporta(__func__, 0, [&] {
        // A first call starts in the folder it names: no log line goes elsewhere.
        iniciaGerenciamentoDocumentosNaBase(diretorio);
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ConfiguraDiretorio diretorio=%s", ou(diretorio));
        return configuraDiretorio(diretorio, "KovrenaFramework_ConfiguraDiretorio", false);
    });
}

int KovrenaFramework_ConfigurarDirectorio(const char* directorio) {
    return exporta(__func__, 0, [&] {
        // A first call starts in the folder it names: no log line goes elsewhere.
        iniciaGerenciamentoDocumentosNaBase(directorio);
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ConfigurarDirectorio directorio=%s", ou(directorio));
        return configuraDiretorio(directorio, "KovrenaFramework_ConfigurarDirectorio", true);
    });
}

int KovrenaFramework_ConfiguraKovrena(const char* CNPJ, const char* chaveAcesso, const char* chaveParceiro) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ConfiguraKovrena CNPJ=%s", ou(CNPJ));
        // Both keys are masked whatever their content, by the fixed true; only the CNPJ is logged
        // in clear.
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ConfiguraKovrena chaveAcesso=[%s]",
                    mascaraParaLog(chaveAcesso, true, "(null)").c_str());
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ConfiguraKovrena chaveParceiro=[%s]",
                    mascaraParaLog(chaveParceiro, true, "(null)").c_str());
        return configuraCredenciaisBR(CNPJ, chaveAcesso, chaveParceiro);
    });
}

int KovrenaFramework_ConfigurarKovrena(const char* RUC, const char* codIntegracion, const char* claveAcceso,
                                      const char* clavePartner) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ConfigurarKovrena RUC=%s", ou(RUC));
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ConfigurarKovrena codIntegracion=%s", ou(codIntegracion));
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ConfigurarKovrena claveAcceso=[%s]",
                    mascaraParaLog(claveAcceso, true, "(null)").c_str());
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ConfigurarKovrena clavePartner=[%s]",
                    mascaraParaLog(clavePartner, true, "(null)").c_str());
        return configuraCredenciaisPY(RUC, codIntegracion, claveAcceso, clavePartner);
    });
}

int KovrenaFramework_ConfiguraSAT(const char* codigoAtivacao, const char* cnpjSoftwareHouse,
                                  const char* assinaturaSoftwareHouse) {
    return exporta(__func__, 0, [&] {
        inicia();
        // The SAT and MFE exports share this call and differ only in its first argument, 0 here
        // and 1 for MFE. No log line is written here, so the activation code does not pass through
        // this function's logging.
        return configuraDispositivo(0, codigoAtivacao, cnpjSoftwareHouse, assinaturaSoftwareHouse);
    });
}

int KovrenaFramework_ConfiguraMFE(const char* codigoAtivacao, const char* cnpjSoftwareHouse,
                                  const char* assinaturaSoftwareHouse) {
    return exporta(__func__, 0, [&] {
        inicia();
        return configuraDispositivo(1, codigoAtivacao, cnpjSoftwareHouse, assinaturaSoftwareHouse);
    });
}

int KovrenaFramework_ConfiguraUF(void) {
    return exporta(__func__, 0, [&] { return 1; });
}

int KovrenaFramework_AmbienteEmissao(unsigned int valor) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_AmbienteEmissao valor=%d", (int)valor);
        return modoHomologacao((int)valor, "KovrenaFramework_AmbienteEmissao", false);
    });
}

int KovrenaFramework_AmbienteEmision(unsigned int ambiente) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_AmbienteEmision ambiente=%d", (int)ambiente);
        return modoHomologacao((int)ambiente, "KovrenaFramework_AmbienteEmision", true);
    });
}

int KovrenaFramework_InsereParametrosEmissao(int UF, int idToken, const char* CSC, int contingencia,
                                             const char* consultaQRcode, const char* consultaChave) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_InsereParametrosEmissao UF=[%d]", UF);
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_InsereParametrosEmissao idToken=[%d]", idToken);
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_InsereParametrosEmissao CSC=[%s]",
                    mascaraParaLog(CSC, true, "(null)").c_str());
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_InsereParametrosEmissao contingencia=[%d]", contingencia);
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_InsereParametrosEmissao consultaQRcode=[%s]", ou(consultaQRcode));
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_InsereParametrosEmissao consultaChave=[%s]", ou(consultaChave));
        return configuraTipoContingencia(contingencia);
    });
}

const char* KovrenaFramework_ObtemDataHoraUF(int cUF, unsigned int aplicar) {
    return exporta(__func__, TextoDeErro{&BuffersDaThread::obtemDataHoraUF, ERRO_XML}, [&] {
        libera(&buffers().obtemDataHoraUF);
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ObtemDataHoraUF aplicar=%d", (int)aplicar);
        verificaEfetuaConsultasKovrena();
        char* r = obtemDataHoraUF(cUF, (int)aplicar);
        if (r) Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ObtemDataHoraUF dadosRet=%s", r);
        guardaOuPadrao(&buffers().obtemDataHoraUF, r, ERRO_XML);
        return buffers().obtemDataHoraUF;
    });
}

const char* KovrenaFramework_ObtemParametro(unsigned int identificador) {
    return exporta(__func__, nullptr, [&]() -> const char* {
        libera(&buffers().obtemParametro);
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ObtemParametro - ini identificadorParametro=%d", (int)identificador);
        char* r = nullptr;
        // Identifiers 1 to 5 are known. Only the first runs verificaEfetuaConsultasKovrena before
        // reading its value; the printer ones go straight to their query.
        switch (identificador) {
            case 1:
                verificaEfetuaConsultasKovrena();
                r = obtemDataValidadeCertificado();
                break;
            case 2: r = obtemModeloImpressora(); break;
            case 3: r = obtemVersaoFirmwareImpressora(); break;
            case 4: r = obtemStatusImpressora(); break;
            case 5: r = obtemNomeFabricanteImpressora(); break;
            default:
                // An unknown identifier, such as 6, answers "<erro/>", while a known one without a
                // value answers NULL, so the host can tell the two apart. The direct assignment
                // loses nothing, as the buffer was released above.
                buffers().obtemParametro = duplica(ERRO_XML);
                Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ObtemParametro - fim");
                return buffers().obtemParametro;
        }
        guarda(&buffers().obtemParametro, r);
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ObtemParametro - fim");
        return buffers().obtemParametro;
    });
}

const char* KovrenaFramework_Alertas(void) {
    return exporta(__func__, nullptr, [&]() -> const char* {
        char*& retorno = buffers().alertas;
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_Alertas");
        libera(&retorno);
        retorno = alertasXML();
        return retorno;
    });
}

const char* KovrenaFramework_Log(void) {
    // The text comes straight from Logger and is kept in no buffer of this thread, so the validity
    // rule of BuffersDaThread does not cover it.
    return exporta(__func__, nullptr, [&] { return (const char*)Logger.conteudoLog(); });
}

int KovrenaFramework_Servico(void) {
    // Any positive count reads as 1, so 3 also gives 1. There is no start-up here: asking about
    // the service does not start the library.
    return exporta(__func__, 0, [&] { return servicoImpressao.load() > 0 ? 1 : 0; });
}

int KovrenaFramework_Versao(void) {
    return exporta(__func__, 0, [&] {
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_Versao");
        return VersaoFrameworkInt();
    });
}

int KovrenaFramework_Version(void) {
    // Same number as KovrenaFramework_Versao, but without its log line. Neither runs the start-up.
    return exporta(__func__, 0, [&] { return VersaoFrameworkInt(); });
}

int KovrenaFramework_ObtemUltimoSequencialNFCe(int serie) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ObtemUltimoSequencialNFCe serie=%d", serie);
        // Series start at 1; zero or a negative one answers 0 without a lookup.
        if (serie <= 0) return 0;
        // nullptr and 0 take the places where KovrenaFramework_ObtemUltimoSequencialDFe passes the
        // host's CNPJ and environment.
        return obtemUltimoSequencialNFCeEmitido(nullptr, 0, serie);
    });
}

namespace {
bool argumentosDFe(const char* cnpj, const char* tpFoc, int serie) {
    // The null tests come before strlen and strncmp, which need real texts. The CNPJ is checked
    // for length only, so 14 characters without punctuation pass and the 18 of the punctuated form
    // do not. tpFoc is compared by its first four characters: "NFCe" and anything beginning with
    // it pass, "NFe" does not.
    return cnpj && strlen(cnpj) == 14 && serie > 0 && tpFoc && strncmp(tpFoc, "NFCe", 4) == 0;
}
}  // namespace

int KovrenaFramework_ObtemUltimoSequencialDFe(const char* cnpj, unsigned int tpAmb, const char* tpFoc, int serie) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ObtemUltimoSequencialDFe cnpj=%s, tpAmb=%d, tpFoc=%s, serie=%d",
                    ou(cnpj), (int)tpAmb, ou(tpFoc), serie);
        // A refused argument answers 0, the same value the export gives when its body fails.
        if (!argumentosDFe(cnpj, tpFoc, serie)) return 0;
        return obtemUltimoSequencialNFCeEmitido(cnpj, (int)tpAmb, serie);
    });
}

int KovrenaFramework_DefineSequencialDFe(const char* cnpj, unsigned int tpAmb, const char* tpFoc, int serie,
                                         unsigned int sequencial) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2,
                    "KovrenaFramework_DefineSequencialDFe cnpj=%s, tpAmb=%d, tpFoc=%s, serie=%d, sequencial=%d", ou(cnpj),
                    (int)tpAmb, ou(tpFoc), serie, (int)sequencial);
        // 0 means "stored": a refused argument must not read as one.
        if (!argumentosDFe(cnpj, tpFoc, serie)) return 1;
        return defineSequencialNFCeEmitir(cnpj, (int)tpAmb, serie, (int)sequencial);
    });
}

int KovrenaFramework_ArquivoSistema(const char* nomeArquivo, const char* conteudo) {
    return exporta(__func__, 0, [&] { return gravaArquivoSistema(nomeArquivo, conteudo); });
}

}  // extern "C"
