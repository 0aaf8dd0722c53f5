#ifndef KOVRENA_FRAMEWORK_H
#define KOVRENA_FRAMEWORK_H

/*
 * libKovrenaFramework 1.49.3: fiscal documents for point-of-sale programs
 * (Brazil: NF-e, NFC-e, CF-e on SAT/MFE, NFS-e; Paraguay: SIFEN DE).
 *
 * Link with `pkg-config --cflags --libs kovrena-framework`, or the CMake
 * package KovrenaFramework (target KovrenaFramework::KovrenaFramework), or
 * load "libKovrenaFramework.so" with dlopen. The ABI is the C one of these
 * 41 functions; the SONAME is libKovrenaFramework.so.1.
 *
 * Start-up. There is no initialisation call: the first call of any function
 * except Log, Servico, Versao, Version, ConfiguraUF and ArquivoSistema (and
 * EmiteDocumentoJSON and EmiteContingencia, whose inner emission does it)
 * starts the library. Start-up
 *   - sets the numeric category of the process locale:
 *     setlocale(LC_NUMERIC, "en_US.UTF-8"), so numbers are written with a
 *     point (the library formats and reads its own numbers without the
 *     locale); the other categories stay the host's, and no reply's text
 *     depends on them (system causes such as "permissão negada" come in the
 *     reply's language whatever LC_MESSAGES is); a host that needs another
 *     numeric locale sets it again after the first call, and must not call
 *     setlocale or locale-dependent functions on other threads meanwhile;
 *   - keeps its databases (settings, companies, number sequences) in
 *     "/usr/bin/KovrenaFW/", which it creates: the process needs write
 *     access there (a read-only database leaves the library unstarted and
 *     the next call tries again);
 *   - uses the base directory of the setting "diretorio" (else that same
 *     folder) for logs, pending documents and receipts;
 *   - starts threads of its own: housekeeping (pending documents resent
 *     every "TEMPO_VERIFICACAO" seconds, 300 unless set, at least 60), one
 *     per printer, and the local command server when
 *     "PORTA_GERENTE" is above 0. They are stopped and joined at exit and
 *     when the library is unloaded.
 * Settings keys are described in docs/configuracao.md, printer channels in
 * docs/impressoras.md.
 *
 * Texts. Arguments are NUL-terminated texts in UTF-8; bytes that are not
 * valid UTF-8 are read as Latin-1 (ISO-8859-1), so a Latin-1 host works as
 * well, and an XML document may declare its own encoding. The library never
 * writes into an argument and never keeps a pointer to it after returning.
 * NULL is accepted wherever a text is taken; what it means is said at each
 * function. Replies are UTF-8.
 *
 * Returned texts. A text returned by a function belongs to the library:
 * never free or modify it. Each function keeps a result buffer of its own
 * for each calling thread: the text stays valid, unchanged, until the same
 * thread calls the same function again (or the thread ends), whatever that
 * thread or any other calls in between; then it is freed. Copy it if it
 * must live longer or be read by another thread after this one moves on.
 *
 * Threads. Every function may be called from several threads at once,
 * the same function included: each thread gets its own reply. Emissions
 * are serialised inside the library (one exchange with the service or the
 * device at a time), so more threads do not send faster; they only stop
 * queuing in the host. A print call with an empty argument prints the last
 * emission of the calling thread.
 *
 * fork. A host may fork while its threads are inside the library: the child
 * can call every function (a fork waits for a settings or company database
 * statement under way, never for a network or device wait). In the child
 * every lock of the library is made afresh and the library's threads are
 * not there: the parent's housekeeping resends the pending documents, the
 * command port stays with the parent, a print call sends its receipt from
 * the calling thread, and unloading or exiting waits for none of them.
 *
 * Reply shapes an emission may give (the emitting functions and the resend
 * functions that answer text):
 *   - Brazil, "RETORNO_FORMATO" 0 (default) or 3: a reply message
 *       <MensagemItem><Codigo>100</Codigo><Descricao>...</Descricao>
 *       <Documentos><DocumentosItem><Documento>...</Documento>
 *       </DocumentosItem>...</Documentos></MensagemItem>
 *     where each Documento holds one returned document (escaped text with
 *     format 0, inserted as XML with format 3) and an item without document
 *     holds <Codigo> instead; Codigo 100 means the batch was processed (each
 *     returned document then says its own outcome), 108 that the one
 *     document went out and no answer was read (see SitCodigo 108 below),
 *     999 a failure: the service could not be reached or did not take the
 *     request (Descricao: "Erro de comunicação: <address> (<cause>)", the
 *     cause being libcurl's words for a refused connection, an unresolved
 *     name, a TLS failure, or "HTTP 404 Not Found: ..." for an answer
 *     that is not the service's), or the input was refused (below); 109
 *     that a discard request was kept to be sent later; any other Codigo
 *     is the service's own answer to the batch (e.g. 203, keys refused);
 *   - an input refused before anything is built, numbered or sent, whatever
 *     "RETORNO_FORMATO": <MensagemItem><Codigo>999</Codigo><Descricao>
 *     Entrada recusada: <cause></Descricao></MensagemItem>, the cause being
 *     one of: the text is neither XML nor JSON and no readable file has that
 *     name (with the system's reason, e.g. "No such file or directory");
 *     "XML malformado: linha L, coluna C: <the parser's message>"; an
 *     unknown document kind (the root element named); an Envio whose
 *     ModeloDocumento or ide/mod the library does not know (a typo in mod
 *     is refused, never sent as it is);
 *   - Brazil, "RETORNO_FORMATO" 2: for a single document answered with
 *     code 100, the returned document itself, a bare <Documento>...;
 *     otherwise the reply message above;
 *   - Brazil, "RETORNO_FORMATO" 1: the returned documents, one per line;
 *   - no company matches the document (none configured, another
 *     environment, another issuer): whatever "RETORNO_FORMATO", the
 *     returned document itself, a bare <Documento>... whose SitCodigo is
 *     999 and whose SitDescricao says why ("Rejeição: Empresa não
 *     configurada: ..." with the environments or the issuer);
 *   - Paraguay: JSON, {"Encabezado": {"CodMensaje": "...", "DescMensaje":
 *     "..."}, "ListadoDocumentos": [...]}, every text the library writes
 *     in it in Spanish (docs/respostas.md lists the fields); a DE of
 *     unknown outcome (CodRetorno "108", "Situación desconocida ...") carries
 *     its NumCDC; a contingency DE its own CodTipoDocumento and why it was
 *     not sent; a batch of events (a JSON array of them) goes for the
 *     configured company as a single event does, and one with an entry
 *     that is no event is refused before it leaves, naming the entry;
 *   - keys the service refuses (its code 203 in Brazil; HTTP 401 or 403 to
 *     the login or a send in Paraguay) are a fault of the settings, never
 *     contingency: Brazil answers SitCodigo 203 (999 for an HTTP 401/403)
 *     with "Credenciais recusadas pelo serviço Kovrena: código 203 "<its
 *     text>" no envio a <address>; confira a chave de acesso e a chave de
 *     parceiro da empresa <CNPJ> (KovrenaFramework_ConfiguraKovrena)", the
 *     same as the reply's Codigo and Descricao when the send was refused
 *     (when the certificate query before a company's first document was
 *     refused: "Validade do certificado não consultada: ...; nenhum número
 *     foi usado"), Paraguay
 *     CodMensaje "999" with "Credenciales rechazadas por el servicio
 *     Kovrena: HTTP 401 "<its text>" en el inicio de sesión en <address>
 *     ...; ningún número fue usado y nada fue enviado." A number the
 *     refused document had taken is filed for voiding and named at the end
 *     ("; o número N da série S (modelo M) não foi usado: fica para
 *     inutilizar.", "; el número N no fue usado: queda para inutilizar."),
 *     as it is for an NF-e whose send failed; a stored document stays
 *     stored for a resend once the keys are fixed;
 *   - the fallbacks: "<erro/>" (no document, nothing to answer),
 *     {"Mensaje": "error"} from Emitir, and {"erro":""} from
 *     EmiteDocumentoJSON (the JSON form of "<erro/>"). A JSON request to
 *     Emitir that cannot be read (not JSON, EnvioPY not an object, no
 *     document the library knows) is answered in the Paraguayan shape with
 *     CodMensaje "999", the cause in Spanish in DescMensaje and an empty
 *     ListadoDocumentos.
 *
 * A returned document's own outcome is its Situacao/SitCodigo. Its access
 * key, the 44 digits without the "NFe" of the XML's Id (the same spelling as
 * the Chave of RelatorioPendentes), is DocChaAcesso in the receipts the
 * library writes (contingency, refused or unknown outcome, CF-e) and in an
 * event's receipt; the service's receipt of an authorised NF-e or NFC-e
 * carries it only inside DocXMLBase64, the processed document (nfeProc/
 * protNFe/infProt/chNFe), with the number (ide/nNF) and the protocol
 * (infProt/nProt): docs/respostas.md lists who writes which field, and
 * docs/operacoes/ each everyday call (emit, cancel, void, discard, query,
 * resend, reprint) with its request and reply in both countries. Besides the tax
 * authorities' codes (100 authorised, 2xx to 9xx rejections, also those
 * the library's own pre-validation gives before sending, each with the
 * authority's text and what is wrong: 215 schema, 212, ...) the library's
 * own are:
 *   - 105: the CF-e sale or cancellation was issued by the SAT or MFE device
 *     (the receipt carries the coupon: DocModelo "CFe", DocChaAcesso). The
 *     sale is done.
 *   - 103: the company's certificate has expired (its validity as the
 *     service last reported it); nothing was sent.
 *   - 108: kept pending; the sale is done and must not be emitted again.
 *     Either emitted in contingency for a later send, or its outcome is
 *     unknown: the document may have been issued (an NF-e or NFC-e sent
 *     without a readable answer, or answered 100 without a readable receipt
 *     of its own; a CF-e sale or cancellation whose device
 *     answer was lost or came past "TEMPO_LIMITE_DISPOSITIVO"; an NFS-e RPS
 *     whose reply did not say what became of it). The unknown case says so
 *     in SitDescricao, with what happened first and the address and cause
 *     at the end ("Timeout da SEFAZ: ..." only when the time ran out;
 *     "Conexão encerrada sem resposta: ...", "Resposta ilegível do
 *     serviço: ...", "Resposta sem recibo do serviço: ..."; then "... situação desconhecida ...", "Situacao da venda
 *     desconhecida ...", "Situacao do cancelamento desconhecida ...",
 *     "Situação do RPS desconhecida ..."). The library keeps such a document
 *     and settles it by asking: the service by the document's key or the
 *     RPS's query when the pending documents are sent (an RPS the service
 *     answers it never received is then sent again, once); the device for
 *     the session before that device's next sale and at each pending-document
 *     pass; handing the same CF-e sale or cancellation in again returns the
 *     device's coupon once it answers, and nothing new reaches the device
 *     while the first outcome is unknown.
 *   - 995: the document's number could not be stored, so it was not sent
 *     ("Rejeição: Erro ao salvar sequencial: banco de numeração [<file>]:
 *     <the system's reason>", e.g. "Read-only file system").
 *   - 996: the tax-reform calculator step failed (its own message).
 *   - 999: failed; nothing was issued (SitDescricao says why: the company
 *     not configured, the service not reached, the pending store not
 *     writable, ...).
 * With "TIPO_CONTINGENCIA" 2 and the service out of reach, an NFC-e sale is
 * converted and issued on the SAT: the reply then holds the CF-e alone (its
 * DocModelo "CFe" and its code, 105 when issued), never the NFC-e that did
 * not leave (whose discard request is kept pending, as before).
 *
 * Every function returns normally: an internal failure gives the
 * function's fallback and a line in the log, never an exception or a crash.
 */

#if defined(__GNUC__)
#define KOVRENA_API __attribute__((visibility("default")))
#else
#define KOVRENA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------ Emission */

/*
 * Emits one document, or a batch, and answers the reply (see the shapes
 * above). The text belongs to the library: never modify or free it. The
 * result type stays char* (not const char*, as the other text results):
 * C++ hosts written against earlier headers assign it to a char*, which
 * would no longer compile. Before emitting it runs the cloud queries that are due
 * (certificate validity, company data, code tables, ...).
 *   xmlEntrada: the document (XML or JSON text, beginning with '<', '{' or
 *     '['), or the path of a file holding it (path macros "$BASEDIR" and
 *     "$APPDIR" allowed). A path that cannot be read, malformed XML or a
 *     document of no known kind is refused with its cause (the refused-input
 *     shape above). An XML text above 10,000,000 bytes is refused before it
 *     is parsed, and a file above 16 MiB is not read (docs/limites.md lists
 *     every limit). NULL: nothing is emitted and "<erro/>" is answered.
 *   xmlParametro: the additional parameters (<ParametrosAdicionais>...,
 *     e.g. <ImpressaoRecibo>0</ImpressaoRecibo> prints no receipt), or a
 *     file path as above; NULL or "" for none.
 * The times the library stamps into an NF-e or NFC-e (dhEmi when the
 * document gives none, dhSaiEnt, dhCont) carry the issuer's offset: the
 * Envio's fusoHorario, else the state's legal time (cUF), whatever the
 * machine's own zone.
 * Returns the reply, or "<erro/>" when there was no reply. Never NULL.
 * Valid until this thread's next EmiteDocumento call. A print call with an empty
 * argument prints this reply when this was the calling thread's last emission.
 */
KOVRENA_API char* KovrenaFramework_EmiteDocumento(const char* xmlEntrada, const char* xmlParametro);

/*
 * The same emission as EmiteDocumento, under the name the JSON (Paraguayan
 * DE) hosts use; arguments as EmiteDocumento's, only the fallback differs
 * (char* kept for the same reason as EmiteDocumento's).
 * Returns the reply, or {"Mensaje": "error"} when there was none. Never
 * NULL. Valid until this thread's next Emitir call.
 */
KOVRENA_API char* KovrenaFramework_Emitir(const char* jsonEntrada, const char* jsonParametros);

/*
 * Emits a document given as JSON: each argument is a JSON text (beginning
 * with '{') or the path of a file holding one; NULL for none. Both are
 * converted to XML, emitted as by EmiteDocumento, and the XML reply is
 * converted back to JSON.
 * Returns the JSON reply ({"erro":""} when the emission answered "<erro/>"),
 * or NULL when the reply could not be converted. Valid until this thread's next
 * EmiteDocumentoJSON call. A print call with an empty argument prints the
 * XML reply behind it when this was the calling thread's last emission.
 */
KOVRENA_API const char* KovrenaFramework_EmiteDocumentoJSON(const char* jsonEntrada, const char* jsonParametros);

/*
 * Emits an NFC-e in offline contingency, without printing a receipt.
 *   xmlEntrada: the document (beginning with '<') or the path of a file
 *     holding it; NULL: nothing is done and NULL is returned.
 * Returns the reply as EmiteDocumento's ("<erro/>" when there was none),
 * or NULL for a NULL argument. Valid until this thread's next EmiteContingencia call.
 */
KOVRENA_API const char* KovrenaFramework_EmiteContingencia(const char* xmlEntrada);

/* ------------------------------------------------------------ Printing */

/*
 * Prints the receipts of a reply on the default printer, and writes their
 * PDF copies in "<base directory>/recibos" when that folder exists.
 *   xmlEntrada: a reply message (every <DocumentosItem><Documento> is a
 *     receipt), a Paraguayan reply (every entry of ListadoDocumentos is
 *     one), one returned document, or the path of a file holding
 *     either. NULL or "": the reply of the calling thread's last emission
 *     (EmiteDocumento, Emitir, EmiteDocumentoJSON, EmiteContingencia or
 *     EnviarDocumentosPendientesCantidad, whichever it called last).
 * Receipts are laid out for NFC-e (a contingency one in two copies), CF-e
 * and its cancellation, NFS-e and DE (a DE only with a printer configured);
 * an NF-e (model 55) gets no DANFE: nothing is printed for it and it does
 * not count.
 * An NFC-e receipt shows its times at the issuer's offset (that of dhEmi),
 * the time of authorisation included, whatever offset the service wrote.
 * Waits for each receipt's print (a printer that cannot be reached is
 * waited for up to 120 s per copy).
 * Returns the number of receipts printed: a receipt counts when every copy
 * of it went out whole (an NFC-e receipt counts also with no printer
 * configured: it is laid out for its PDF copy); 0 when none was. A copy is
 * printed when every byte was written and the printer showed it read them
 * (it answered the status requests sent after the last byte, or closed the
 * network connection after reading to the end). A device or spool file
 * ("IMPRESSORA:"), and a serial or USB printer that gives no status answer,
 * cannot tell that much: there a copy counts once every byte was written,
 * and the log says "enviado" instead of "impresso". A copy that did not
 * print is logged as an error ("envio incompleto" with the bytes sent of
 * the total, or the printer not reached).
 */
KOVRENA_API int KovrenaFramework_ImprimeDocumento(const char* xmlEntrada);

/*
 * As ImprimeDocumento, with print parameters (<ParametrosAdicionais>: e.g.
 * ImpressaoRecibo, MensagemPromocional, LayoutImpressaoDanfeNfce); NULL for
 * none. MensagemPromocional and DocumentoTexto1-5 print as text: layout tags
 * in them print as characters and control bytes as blanks.
 */
KOVRENA_API int KovrenaFramework_ImprimeDocumentoEx(const char* xmlEntrada, const char* xmlParametros);

/* As ImprimeDocumento (the name the Paraguayan hosts use). */
KOVRENA_API int KovrenaFramework_ImprimirDE(const char* xmlEntrada);

/*
 * Prints a free text on the default printer and waits for it to print (a
 * printer that cannot be reached is waited for up to 120 s).
 *   texto: the text; NULL or "" prints nothing.
 * Returns 1 when all of the text went out whole, as ImprimeDocumento counts
 * a copy (printed, or sent where the channel cannot tell; the log says
 * which); 0 when it did not (the printer was not reached within 120 s, a
 * write failed, the printer stopped reading, dropped the connection or never
 * showed it read the text), when there is no printer, the text is empty or
 * the printers stayed busy for 24 s.
 */
KOVRENA_API int KovrenaFramework_ImprimeTexto(const char* texto);

/*
 * Pulses the cash drawer of the default printer.
 *   pino: the drawer pin; tON, tOFF: on and off times. All three 0: pin 0,
 *   times 10 and 5. Otherwise an off time shorter than the on time is
 *   raised to the on time.
 * Returns 1 when the pulse was sent, -1 when there is no printer or it
 * could not be reached, 0 when the printers stayed busy for 24 s.
 */
KOVRENA_API int KovrenaFramework_AbrirGaveta(unsigned int pino, int tON, int tOFF);

/* ------------------------------------------------------------ Pending documents */

/*
 * Sends the documents kept in the pending store (offline contingency,
 * communication failures) now, instead of waiting for the housekeeping's
 * next pass (every TEMPO_VERIFICACAO seconds, 300 by default; at most 30
 * documents in a pass). Sends one document after another, 2 s apart, until
 * none is left to send or the service stops answering, for at most 300 s
 * (about 150 documents): the calling thread is held that long. A larger
 * store is drained by calling again while the call returns above 0
 * (docs/limites.md, "Draining a large pending store").
 * Also with nothing pending, it first settles what another process of the
 * same folder left in flight when it died. A Paraguayan DE counts as
 * delivered when approved (0260), an event when registered (0600).
 * Returns the number of documents delivered, 0 when none was pending, -1
 * when some were pending and none could be delivered.
 */
KOVRENA_API int KovrenaFramework_EnviaDocumentosPendentes(void);

/* As EnviaDocumentosPendentes (the Spanish name). */
KOVRENA_API int KovrenaFramework_EnviarDocumentosPendientes(void);

/*
 * Sends pending documents as EnviaDocumentosPendentes does (2 s apart, for
 * at most 300 s, the calling thread held): quantidade 0 sends until none is
 * left or the service stops answering; quantidade n above 0 takes only the
 * first n documents of the store, in its order (a document that cannot be
 * sent now, such as one whose earlier send is still being asked about,
 * counts among the n). Answers this pass's reply message: <MensagemItem>
 * with Codigo 100 ("Documentos processados") and one <DocumentosItem> per
 * document answered; when the pass stopped because the service could not
 * be reached before anything was answered, Codigo 999 and a Descricao naming the address and the
 * reason ("Erro de comunicação: https://... (...)"), the documents staying
 * pending. A pass that answered Paraguayan documents (or stopped on one)
 * answers the Paraguayan JSON instead, in Spanish: {"Encabezado":
 * {"CodMensaje": "100", "DescMensaje": "Documentos procesados"},
 * "ListadoDocumentos": [one receipt per document answered]}, or CodMensaje
 * "999" with "Error de comunicación: https://... (...)"; a pass that
 * answered documents of both countries answers in the configured company's
 * shape. Documents are sent 2 s apart; no wait follows the last one. The
 * reply also tells, once, what this process's housekeeping pass settled
 * since the last reply. Returns the reply, or "<erro/>" when nothing was
 * pending (or the pass answered nothing else). Never NULL. Valid until
 * this thread's next EnviaDocumentosPendentesQuantidade call.
 */
KOVRENA_API const char* KovrenaFramework_EnviaDocumentosPendentesQuantidade(unsigned int quantidade);

/*
 * As EnviaDocumentosPendentesQuantidade. Valid until this thread's next
 * EnviarDocumentosPendientesCantidad call. Its reply also becomes what a
 * print call with an empty argument prints (as an emission's would).
 */
KOVRENA_API const char* KovrenaFramework_EnviarDocumentosPendientesCantidad(unsigned int cantidad);

/*
 * The pending documents as XML: <Pendentes><Quantidade>n</Quantidade>
 * <Documento><Tipo/><Nome/><DataEmissao/><Chave/><Dados/></Documento>...
 * </Pendentes> (Chave for NF-e and NFC-e only: the 44 digits, as
 * DocChaAcesso; DataEmissao of an NF-e or NFC-e is its dhEmi as written,
 * with the issuer's offset).
 * Returns the report, or "<erro/>" when it could not be made. Never NULL.
 * Valid until this thread's next RelatorioPendentes call.
 */
KOVRENA_API const char* KovrenaFramework_RelatorioPendentes(void);

/*
 * The pending documents as JSON: {"Pendentes":{"Quantidade":n,
 * "Listado":[...]}}.
 * Returns the report, or NULL. Valid until this thread's next InformePendientes call.
 */
KOVRENA_API const char* KovrenaFramework_InformePendientes(void);

/*
 * The documents refused for good (the error store), as XML:
 * <docsPendentesErro><doc Id="1">...</doc>...</docsPendentesErro>, empty
 * (<docsPendentesErro></docsPendentesErro>) when there are none.
 * Returns the report, or NULL. Valid until this thread's next RelatorioPendentesErro
 * call.
 */
KOVRENA_API const char* KovrenaFramework_RelatorioPendentesErro(void);

/* Returns the number of documents in the error store. */
KOVRENA_API int KovrenaFramework_QuantidadeDocumentosPendentesErro(void);

/* ------------------------------------------------------------ Configuration */

/*
 * Writes one settings key (docs/configuracao.md) to the settings database,
 * where it stays across runs. Keys that move folders restart the library
 * inside the call; printer keys reconfigure the printer; log keys apply at
 * once; credential and environment keys make the cloud queries due again.
 *   parametro: the key name (case-sensitive). NULL: nothing is written.
 *   valor: the value; "NULL" or "null" deletes the key; a NULL pointer
 *     writes nothing.
 * Returns 1 when the key holds the value afterwards, 0 when nothing was
 * stored (NULL name or value, a name over 200 or a value over 2000
 * characters, a database that cannot be written): the cause is then in
 * Alertas and the log. This holds for every configuration call below
 * except ConfiguraDados and ConfiguraUF, which store nothing and return 1.
 */
KOVRENA_API int KovrenaFramework_Configura(const char* parametro, const char* valor);

/* As Configura (the Spanish name). */
KOVRENA_API int KovrenaFramework_Configurar(const char* parametro, const char* valor);

/* Only logs its argument (NULL allowed). Returns 1. */
KOVRENA_API int KovrenaFramework_ConfiguraDados(const char* dadosArquivo);

/*
 * Makes diretorio the base directory (setting "diretorio") and restarts the
 * library inside the call when it changed. NULL changes nothing. Called
 * first, it starts the library in that folder: the log opens there, not in
 * the application directory.
 * Returns 1; 0 for NULL or a folder that cannot be made (the cause in
 * Alertas).
 */
KOVRENA_API int KovrenaFramework_ConfiguraDiretorio(const char* diretorio);

/* As ConfiguraDiretorio (the Spanish name). */
KOVRENA_API int KovrenaFramework_ConfigurarDirectorio(const char* directorio);

/*
 * The Brazilian company's service credentials: writes "CNPJ",
 * "CRYPTO.ChaveAcesso" and "CRYPTO.ChaveParceiro" (the keys stored
 * encrypted) and records the company for the environment in force
 * ("AMBIENTE"; 2, homologation, while it is not set). Changing "AMBIENTE"
 * later (Configura, AmbienteEmissao) records the configured company in the
 * new environment too, with these keys. A document of an environment the
 * company is not recorded in answers 999 "Rejeição: Empresa não
 * configurada: a empresa ... está cadastrada no ambiente ..." naming the
 * call that mends it. The CNPJ may carry its punctuation
 * ("11.222.333/0001-81"): it is stored as its 14 characters. Any argument
 * NULL or "", or a CNPJ that is not 14 characters once the punctuation is
 * gone: nothing is written, 0 is returned and the cause goes to Alertas.
 * Keys never appear in the log unmasked. They are kept under the
 * deployment's protection key, made at the first start in the owner-only
 * file "chave_protecao" beside the databases. Returns 1 when stored.
 */
KOVRENA_API int KovrenaFramework_ConfiguraKovrena(const char* CNPJ, const char* chaveAcesso, const char* chaveParceiro);

/*
 * The Paraguayan company's service credentials: writes "RUC" and
 * "CODIGOINTEGRACION" (each when not NULL) and, when all four are given
 * and not empty, records the company (RUC of at most 8 characters,
 * integration code of at most 10) with its two keys for the environment in
 * force (2 while "AMBIENTE" is not set); changing "AMBIENTE" records it in
 * the new one with the same keys. The RUC may carry its check digit after a
 * hyphen ("80069563-1"): the digit is checked and the RUC stored without
 * it. Returns 1 when the company is recorded; 0 otherwise (a part missing,
 * a wrong check digit, a RUC over 8 or a code over 10 characters), the
 * cause in Alertas (a RUC and code given are still written when only a key
 * is missing).
 */
KOVRENA_API int KovrenaFramework_ConfigurarKovrena(const char* RUC, const char* codIntegracion, const char* claveAcceso,
                                                   const char* clavePartner);

/*
 * SAT device settings of the current company ("CNPJ" and "AMBIENTE"):
 * activation code (up to 32 characters), software house CNPJ (up to 14),
 * software house signature (up to 349). A NULL or "" argument, or a longer
 * one, leaves that value as it was (named in Alertas); without a company
 * nothing is stored. Returns 1 when a value was stored, else 0 (the cause
 * in Alertas).
 */
KOVRENA_API int KovrenaFramework_ConfiguraSAT(const char* codigoAtivacao, const char* cnpjSoftwareHouse,
                                              const char* assinaturaSoftwareHouse);

/* As ConfiguraSAT, for the MFE device. */
KOVRENA_API int KovrenaFramework_ConfiguraMFE(const char* codigoAtivacao, const char* cnpjSoftwareHouse,
                                              const char* assinaturaSoftwareHouse);

/* Does nothing (kept for older hosts). Returns 1. */
KOVRENA_API int KovrenaFramework_ConfiguraUF(void);

/*
 * Sets the environment ("AMBIENTE"): 1 production, any other value
 * homologation (2); the configured companies are recorded in it (see
 * ConfiguraKovrena). Returns 1; 0 when it could not be stored (Alertas).
 */
KOVRENA_API int KovrenaFramework_AmbienteEmissao(unsigned int valor);

/* As AmbienteEmissao (the Spanish name). */
KOVRENA_API int KovrenaFramework_AmbienteEmision(unsigned int ambiente);

/*
 * Sets the contingency mode "TIPO_CONTINGENCIA" to the first character of
 * contingencia written in decimal (0 none, 1 offline NFC-e, 2 SAT; 12
 * gives "1", -1 gives "-"). UF, idToken, CSC, consultaQRcode and
 * consultaChave are only logged (CSC masked); NULL allowed. Returns 1; 0
 * when it could not be stored (Alertas).
 */
KOVRENA_API int KovrenaFramework_InsereParametrosEmissao(int UF, int idToken, const char* CSC, int contingencia,
                                                         const char* consultaQRcode, const char* consultaChave);

/* ------------------------------------------------------------ Queries, numbering and system file */

/*
 * The current date and time of a Brazilian state, from the cloud service:
 * <DataHoraUF><dhDataHora>...</dhDataHora><cUF>35</cUF></DataHoraUF>.
 *   cUF: the state's IBGE code; aplicar: only logged.
 * Returns the XML, or "<erro/>" when no date is available. Never NULL.
 * Valid until this thread's next ObtemDataHoraUF call.
 */
KOVRENA_API const char* KovrenaFramework_ObtemDataHoraUF(int cUF, unsigned int aplicar);

/*
 * One value, by identifier:
 *   1 certificate validity: <DataValidadeCertificado><DataValidade>
 *     ddmmaaaahhmm</DataValidade><DiasRestantes>n</DiasRestantes>
 *     </DataValidadeCertificado> (runs the cloud queries that are due);
 *   2 printer model; 3 printer firmware version; 4 printer status (eight
 *     '0'/'1' characters, "01001000" when unknown); 5 printer maker. The
 *     printer's answers come back as UTF-8 text without control
 *     characters; an answer that is not text reads as "".
 *     With no printer 2, 3 and 5 answer " ".
 * Returns the value; NULL when it is not available (no validity known,
 * printers busy for 24 s); "<erro/>" for any other identifier. Valid until
 * this thread's next ObtemParametro call.
 */
KOVRENA_API const char* KovrenaFramework_ObtemParametro(unsigned int identificador);

/*
 * The alerts raised by the library (e.g. documents pending too long), as
 * <Alertas><Alerta><Nivel/><Timestamp/><Mensagem/></Alerta>...</Alertas>.
 * Returns the XML, or NULL. Valid until this thread's next Alertas call.
 */
KOVRENA_API const char* KovrenaFramework_Alertas(void);

/* Always NULL: the log is kept only in files ("LOG_DIRETORIO"). */
KOVRENA_API const char* KovrenaFramework_Log(void);

/* Returns 1 while a printer thread is taking or printing a job, else 0. */
KOVRENA_API int KovrenaFramework_Servico(void);

/*
 * Returns the version as major * 10000 + minor * 100 + patch: 14903 for
 * 1.49.3. Logs the call; does not start the library.
 */
KOVRENA_API int KovrenaFramework_Versao(void);

/* As Versao, without the log line. */
KOVRENA_API int KovrenaFramework_Version(void);

/*
 * The last NFC-e number used in series serie (1 to 999) for the current
 * company and environment.
 * Returns the number (0 when none was used yet), 0 for a series outside 1
 * to 999, -1 when the number database cannot be read.
 */
KOVRENA_API int KovrenaFramework_ObtemUltimoSequencialNFCe(int serie);

/*
 * As ObtemUltimoSequencialNFCe for a given company and environment:
 *   cnpj: 14 characters; tpAmb: 1 production, 2 homologation; tpFoc: must
 *   begin with "NFCe"; serie above 0.
 * Returns the number; 0 when an argument is refused (NULL included), -1
 * when the database cannot be read.
 */
KOVRENA_API int KovrenaFramework_ObtemUltimoSequencialDFe(const char* cnpj, unsigned int tpAmb, const char* tpFoc,
                                                          int serie);

/*
 * Sets the last NFC-e number used in a series (arguments as
 * ObtemUltimoSequencialDFe; sequencial 1 to 999999999), so the next
 * emission takes the one after it.
 * Returns 0 when stored, 1 when not (an argument refused, NULL included,
 * or the database failed).
 */
KOVRENA_API int KovrenaFramework_DefineSequencialDFe(const char* cnpj, unsigned int tpAmb, const char* tpFoc,
                                                     int serie, unsigned int sequencial);

/*
 * Writes conteudo to the file nomeArquivo (path macros "$BASEDIR" and
 * "$APPDIR" allowed, refused before start-up, when their folders are not
 * known yet). Does not start the library.
 * The library's own files are refused, under any spelling of their path
 * (".", "..", repeated "/", a symbolic link to them): the three databases
 * ParametroConfiguracao.db, ConfigEmpresa.db and ControleSequencial.db with
 * their -wal, -shm and -journal files, the key files chave_protecao and
 * senha_chave_privada, the folder donos/ of the application directory, and
 * the pending store: the folder DocPendentes/ and everything under it
 * (documents, Erro/, Autorizados/, trabalho.cfg/, lockfile.cfg), in the
 * base directory, in "DIRETORIO_REMOTO_CONTINGENCIA" and in every pending
 * folder a process of this installation used. Written from outside, they
 * could hand a fiscal number out twice or lose a document. A refused file
 * is left as it was and the log names it and why.
 * Returns 1 when at least one byte was written, else 0 (NULL arguments and
 * refused files included).
 */
KOVRENA_API int KovrenaFramework_ArquivoSistema(const char* nomeArquivo, const char* conteudo);

#ifdef __cplusplus
}
#endif

#endif
