#include "ledger/doc_pendentes_erro.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <libxml/parser.h>

#include "config/alertas.h"
#include "foundation/ambiente.h"
#include "foundation/arquivos.h"
#include "foundation/disco.h"
#include "foundation/fonte_parametros.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "foundation/xml.h"
#include "ledger/gravacao_pendente.h"

DocPendentesErro GerenteDocPendentesErro;

namespace {

const char* const VAZIO = "<docsPendentesErro></docsPendentesErro>";
// Far enough back for any retention; keeps the date arithmetic in range.
const unsigned int DIAS_MAXIMO_CALCULO = 36500;

// Whole decimal number without sign or with '+', blanks around allowed.
bool leDias(const char* texto, unsigned int* dias) {
    if (!texto) return false;
    const char* p = texto;
    while (isspace((unsigned char)*p)) p++;
    if (*p == '+') p++;
    if (!isdigit((unsigned char)*p)) return false;
    unsigned long long v = 0;
    while (isdigit((unsigned char)*p)) {
        v = v * 10 + (unsigned)(*p - '0');
        if (v > 0xffffffffULL) v = 0xffffffffULL;
        p++;
    }
    while (isspace((unsigned char)*p)) p++;
    if (*p) return false;
    *dias = (unsigned int)v;
    return true;
}

std::string dataAAAAMMDD(time_t segundos) {
    struct tm t;
    char buf[48];
    if (!localtime_r(&segundos, &t)) return std::string();
    snprintf(buf, sizeof(buf), "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buf;
}

std::string pastaExpandida(const char* caminho) {
    char* e = caminho_traduzido(caminho);
    std::string r = e ? e : "";
    free(e);
    if (!r.empty() && r.back() != '/') r += '/';
    return r;
}

// Regular file, not followed through a link.
bool regular(const std::string& caminho, struct stat* st) {
    return lstat(caminho.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

// -1 not a regular file or cannot be opened, 0 read error, 1 read.
// A stored file as the content of its doc element: XML that stands inside
// it (a Brazilian document with its parameters) goes as it is; anything else
// (a Paraguayan JSON request, a damaged file) as escaped text, so that the
// report stays well-formed whatever the folder holds.
std::string conteudoDoc(const std::string& conteudo) {
    const std::string envolto = "<doc>" + conteudo + "</doc>";
    const int opcoes = XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET;
    if (xmlDocPtr d = leXmlExterno(envolto.data(), envolto.size(), "doc.xml", "UTF-8", opcoes)) {
        xmlFreeDoc(d);
        return conteudo;
    }
    return textoParaXML(conteudo);
}

int leSemFimDeLinha(const std::string& caminho, std::string& saida) {
    int fd = open(caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    std::string texto;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return 0;
        }
        if (n == 0) break;
        texto.append(buf, (size_t)n);
    }
    close(fd);
    saida.clear();
    saida.reserve(texto.size());
    for (size_t i = 0; i < texto.size(); i++) {
        char c = texto[i];
        if (c == '\n') continue;
        if (c == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') continue;
        if (c == 0) break;
        saida += c;
    }
    return 1;
}

const char* const PREFIXO_NUMERO_SEM_DOCUMENTO = "NumeroSemDocumento_";

// What a file of the folder still stands for, when the library cannot tell
// it was met: a number to void (a number no document carries, or a voiding
// that did not go through), or a document no answer of the service ever
// settled. NULL for a document the service refused for good.
const char* obrigacaoDoArquivo(const std::string& nome, const std::string& caminho) {
    if (nome.compare(0, strlen(PREFIXO_NUMERO_SEM_DOCUMENTO), PREFIXO_NUMERO_SEM_DOCUMENTO) == 0 ||
        nome.compare(0, 16, "InutilizacionDE_") == 0)
        return "numero ainda a inutilizar";
    char* conteudo = leArquivoRegular(caminho, nullptr);
    if (!conteudo) return "arquivo ilegivel";
    const char* documento = strstr(conteudo, "<Documento>");
    const char* inicio = documento ? documento + strlen("<Documento>") : conteudo;
    while (isspace((unsigned char)*inicio)) inicio++;
    const char* r = nullptr;
    if (strncmp(inicio, "<Inutilizacao", 13) == 0) r = "numero ainda a inutilizar";
    else if (!strstr(conteudo, "<Resultado>")) r = "documento sem resposta do servico";
    free(conteudo);
    return r;
}

}  // namespace

char* diretorioRemotoContingencia(FonteParametros* configuracao) {
    if (!configuracao || !configuracao->ParametroExiste("DIRETORIO_REMOTO_CONTINGENCIA")) return nullptr;
    char* valor = configuracao->ParametroValorStr("DIRETORIO_REMOTO_CONTINGENCIA");
    if (valor && !*valor) {
        // An empty value would put the folder at the file system's root.
        free(valor);
        valor = nullptr;
    }
    return valor;
}

DocPendentesErro::DocPendentesErro() : retencao(DIAS_PADRAO) {
    caminho[0] = 0;
}

void DocPendentesErro::configuraDias(unsigned int dias) {
    retencao = dias;
}

void DocPendentesErro::configura(FonteParametros* configuracao) {
    if (!configuracao) return;
    if (configuracao->ParametroExiste("MAX_DIAS_DOC_ERRO")) {
        char* valor = configuracao->ParametroValorStr("MAX_DIAS_DOC_ERRO");
        unsigned int dias = DIAS_PADRAO;
        if (leDias(valor, &dias)) {
            configuraDias(dias);
        } else {
            // A negative count would put the limit in the future and purge everything.
            Logger.loga(Log::APP, Log::ERRO, 0, "DocPendentesErro::configura - MAX_DIAS_DOC_ERRO invalido [%s], usando %u dias",
                        valor ? valor : "", DIAS_PADRAO);
            configuraDias(DIAS_PADRAO);
        }
        free(valor);
    }

    char* raiz = diretorioRemotoContingencia(configuracao);
    if (!raiz) {
        const char* base = diretorio_base_padrao();
        if (!base) return;
        raiz = duplica(base);
    }
    std::string p = raiz;
    free(raiz);
    if (!p.empty() && p.back() == '/') p.pop_back();
    p += "/DocPendentes/Erro/";
    if (p.size() >= sizeof(caminho)) {
        Logger.loga(Log::APP, Log::ERRO, 0, "DocPendentesErro::configura - caminho longo demais");
        caminho[0] = 0;
        return;
    }
    memcpy(caminho, p.c_str(), p.size() + 1);
}

void DocPendentesErro::excluiArquivosAntigos() {
    if (strlen(caminho) < 3) return;
    unsigned int dias = retencao > DIAS_MAXIMO_CALCULO ? DIAS_MAXIMO_CALCULO : retencao;
    time_t agora = agoraSegundos();
    struct tm t;
    if (!localtime_r(&agora, &t)) return;
    t.tm_mday -= (int)dias;
    t.tm_hour = 12;   // away from daylight-saving edges
    t.tm_isdst = -1;
    time_t limiteSegundos = mktime(&t);
    if (limiteSegundos == (time_t)-1) return;
    std::string limite = dataAAAAMMDD(limiteSegundos);

    std::string pasta = pastaExpandida(caminho);
    contexto_diretorio ctx;
    le_diretorio(&ctx, caminho);
    while (char* entrada = entrada_diretorio(&ctx)) {
        std::string arquivo = pasta + entrada;
        struct stat st;
        if (!regular(arquivo, &st)) continue;
        std::string data = dataAAAAMMDD(st.st_mtime);
        // An unreadable date (empty) sorts below any limit: the file stays.
        if (data.empty() || limite.compare(data) <= 0) continue;
        // Age never settles what is still owed: the operator is told instead.
        if (const char* obrigacao = obrigacaoDoArquivo(entrada, arquivo)) {
            alertaGlobal.insere(0, "%s com mais de %u dias na pasta de erros: %s (mantido)", arquivo.c_str(), dias,
                                obrigacao);
            continue;
        }
        if (discoAtual()->apaga(arquivo.c_str()) == 0)
            Logger.loga(Log::APP, Log::INFO, 2, "DocPendentesErro::excluiArquivosAntigos - %s", arquivo.c_str());
    }
    finaliza_contexto_diretorio(&ctx);
}

unsigned int DocPendentesErro::numDocsPendentesErro() {
    if (strlen(caminho) <= 2) return 0;
    std::string pasta = pastaExpandida(caminho);
    unsigned int n = 0;
    contexto_diretorio ctx;
    le_diretorio(&ctx, caminho);
    while (char* entrada = entrada_diretorio(&ctx)) {
        struct stat st;
        if (regular(pasta + entrada, &st)) n++;
    }
    finaliza_contexto_diretorio(&ctx);
    return n;
}

char* DocPendentesErro::retornarInformacaoDocsPendentesErro() {
    if (strlen(caminho) <= 2) return duplica(VAZIO);
    std::string pasta = pastaExpandida(caminho);
    contexto_diretorio ctx;
    le_diretorio(&ctx, caminho);
    std::string texto;
    if (ctx.quantidade > 0) texto = "<docsPendentesErro>";
    int numero = 0;
    bool falha = false;
    while (char* entrada = entrada_diretorio(&ctx)) {
        std::string arquivo = pasta + entrada;
        struct stat st;
        if (!regular(arquivo, &st)) continue;
        numero++;
        std::string conteudo;
        int r = leSemFimDeLinha(arquivo, conteudo);
        if (r == 0) {
            falha = true;
            break;
        }
        if (r < 0) continue;
        char id[32];
        snprintf(id, sizeof(id), "<doc Id=\"%d\">", numero);
        texto += id;
        texto += conteudoDoc(conteudo);
        texto += "</doc>";
    }
    finaliza_contexto_diretorio(&ctx);
    if (falha) return nullptr;
    if (texto.empty()) return duplica(VAZIO);
    texto += "</docsPendentesErro>";
    return duplica(texto.c_str());
}

// A number no document will carry: written to the error folder (a
// "NumeroSemDocumento_..." file the error report carries), to be voided.
bool registraParaInutilizar(const std::string& raiz, int modelo, const std::string& cnpj, int ambiente, int serie,
                            long long numero) {
    char nome[96], conteudo[640];
    snprintf(nome, sizeof(nome), "%s%d_%s_%d_%d_%lld.xml", PREFIXO_NUMERO_SEM_DOCUMENTO, modelo, cnpj.c_str(), ambiente,
             serie, numero);
    snprintf(conteudo, sizeof(conteudo),
             "<Documento><NumeroSemDocumento><mod>%d</mod><CNPJ>%s</CNPJ><tpAmb>%d</tpAmb><serie>%d</serie>"
             "<nNF>%lld</nNF></NumeroSemDocumento></Documento><Parametros></Parametros>\n<Resultado><Codigo>999"
             "</Codigo><Mensagem>Numero %lld da serie %d (modelo %d) reservado sem documento emitido: inutilizar o "
             "numero</Mensagem></Resultado>",
             modelo, cnpj.c_str(), ambiente, serie, numero, numero, serie, modelo);
    std::string erro = raiz + "/Erro";
    if (raiz.empty() || !criaPastaDuravel(erro, raiz) ||
        criaArquivoExclusivo(erro, nome, conteudo, strlen(conteudo), true, nullptr) < 0) {
        Logger.loga(Log::APP, Log::ERRO, 0, "registraParaInutilizar - falha ao registrar %s", nome);
        return false;
    }
    Logger.loga(Log::APP, Log::ERRO, 0, "registraParaInutilizar - numero sem documento registrado para inutilizacao: %s",
                nome);
    return true;
}
